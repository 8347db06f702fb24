<?php
// Brings the link tables (categories, templates, links) of freshly imported
// pages up to date: importDump runs with --no-updates because its own updates
// are several times slower than one pass over just the imported pages.
// Usage: php refreshImported.php --since-rev N   (pages whose latest revision is newer than N)

$IP = getenv( 'MW_INSTALL_PATH' ) ?: '/usr/share/mediawiki';
require_once "$IP/maintenance/Maintenance.php";

class FarmRefreshImported extends Maintenance {
	public function __construct() {
		parent::__construct();
		$this->addDescription( 'Refresh the link tables of pages changed after a revision id' );
		$this->addOption( 'since-rev', 'Latest revision id before the import', true, true );
	}

	public function execute() {
		$dbr = $this->getDB( DB_REPLICA );
		$since = (int)$this->getOption( 'since-rev' );
		$ids = $dbr->selectFieldValues( 'page', 'page_id', [ 'page_latest > ' . $since ], __METHOD__ );
		$factory = MediaWiki\MediaWikiServices::getInstance()->getWikiPageFactory();
		foreach ( $ids as $id ) {
			$page = $factory->newFromID( (int)$id );
			if ( !$page ) {
				continue;
			}
			$page->doSecondaryDataUpdates( [
				'defer' => DeferredUpdates::POSTSEND,
				'recursive' => false,
			] );
			DeferredUpdates::doUpdates();
		}
		$this->output( count( $ids ) . " pages refreshed\n" );
	}
}

$maintClass = FarmRefreshImported::class;
require_once RUN_MAINTENANCE_IF_MAIN;
