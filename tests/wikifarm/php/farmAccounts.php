<?php
// Creates or updates the farm's accounts in one run. Reads lines
// "name<TAB>password<TAB>group,group" from standard input, so that passwords
// never appear on a command line. An existing account gets the new password and
// any missing group.

use MediaWiki\Auth\AuthManager;
use MediaWiki\MediaWikiServices;

$IP = getenv( 'MW_INSTALL_PATH' ) ?: '/usr/share/mediawiki';
require_once "$IP/maintenance/Maintenance.php";

class FarmAccounts extends Maintenance {
	public function __construct() {
		parent::__construct();
		$this->addDescription( 'Create or update accounts from lines name<TAB>password<TAB>groups on stdin' );
	}

	public function execute() {
		$services = MediaWikiServices::getInstance();
		$groupManager = $services->getUserGroupManager();
		$known = array_fill_keys( $groupManager->listAllGroups(), true );
		$count = 0;
		while ( ( $line = fgets( STDIN ) ) !== false ) {
			$line = rtrim( $line, "\r\n" );
			if ( $line === '' ) {
				continue;
			}
			[ $name, $password, $groupText ] = array_pad( explode( "\t", $line, 3 ), 3, '' );
			$user = $services->getUserFactory()->newFromName( $name );
			if ( !$user || $password === '' ) {
				$this->fatalError( "invalid account line for '$name'" );
			}
			if ( $user->idForName() === 0 ) {
				$status = $services->getAuthManager()->autoCreateUser(
					$user, AuthManager::AUTOCREATE_SOURCE_MAINT, false );
				if ( !$status->isGood() ) {
					$this->fatalError( "$name: " . $status->getMessage( false, false, 'en' )->text() );
				}
				SiteStatsUpdate::factory( [ 'users' => 1 ] )->doUpdate();
			}
			$status = $user->changeAuthenticationData( [
				'username' => $user->getName(),
				'password' => $password,
				'retype' => $password,
			] );
			if ( !$status->isGood() ) {
				$this->fatalError( "$name: " . $status->getMessage( false, false, 'en' )->text() );
			}
			$user->saveSettings();
			$groups = array_filter( array_map( 'trim', explode( ',', $groupText ) ) );
			foreach ( $groups as $group ) {
				if ( !isset( $known[$group] ) ) {
					$this->fatalError( "$name: unknown group $group" );
				}
			}
			$missing = array_diff( $groups, $groupManager->getUserGroups( $user ) );
			if ( $missing ) {
				$groupManager->addUserToMultipleGroups( $user, $missing );
			}
			$this->output( "$name: " . implode( ',', $groups ) . "\n" );
			$count++;
		}
		$this->output( "$count accounts ready\n" );
	}
}

$maintClass = FarmAccounts::class;
require_once RUN_MAINTENANCE_IF_MAIN;
