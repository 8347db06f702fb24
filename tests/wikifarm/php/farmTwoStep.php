<?php
// Enrols an existing account in two-step verification (TOTP) with the base32
// secret read from standard input, so that tests can make its codes with
// oathtool. The secret never appears on a command line.

use MediaWiki\Extension\OATHAuth\Key\TOTPKey;
use MediaWiki\MediaWikiServices;

$IP = getenv( 'MW_INSTALL_PATH' ) ?: '/usr/share/mediawiki';
require_once "$IP/maintenance/Maintenance.php";

class FarmTwoStep extends Maintenance {
	public function __construct() {
		parent::__construct();
		$this->addDescription( 'Enrol USER in TOTP two-step verification; base32 secret on stdin' );
		$this->addArg( 'user', 'the account' );
		$this->requireExtension( 'OATHAuth' );
	}

	public function execute() {
		$services = MediaWikiServices::getInstance();
		$user = $services->getUserFactory()->newFromName( $this->getArg( 0 ) );
		if ( !$user || $user->getId() === 0 ) {
			$this->fatalError( 'no such account: ' . $this->getArg( 0 ) );
		}
		$secret = strtoupper( trim( (string)fgets( STDIN ) ) );
		if ( !preg_match( '/^[A-Z2-7]{16,}$/', $secret ) ) {
			$this->fatalError( 'the secret must be base32, at least 16 characters' );
		}
		$repo = $services->getService( 'OATHUserRepository' );
		$module = $services->getService( 'OATHAuth' )->getModuleByKey( 'totp' );
		$oathUser = $repo->findByUser( $user );
		$oathUser->setModule( $module );
		$oathUser->setKeys( [ TOTPKey::newFromArray( [ 'secret' => $secret, 'scratch_tokens' => [] ] ) ] );
		$repo->persist( $oathUser, '127.0.0.1' );
		$this->output( $user->getName() . ": two-step verification on\n" );
	}
}

$maintClass = FarmTwoStep::class;
require_once RUN_MAINTENANCE_IF_MAIN;
