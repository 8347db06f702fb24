<?php
// Prints the latest revision id of the farm (0 for an empty wiki).

$IP = getenv( 'MW_INSTALL_PATH' ) ?: '/usr/share/mediawiki';
require_once "$IP/maintenance/Maintenance.php";

class FarmMaxRevision extends Maintenance {
	public function execute() {
		$max = $this->getDB( DB_REPLICA )->selectField( 'revision', 'MAX(rev_id)', '', __METHOD__ );
		$this->output( (int)$max . "\n" );
	}
}

$maintClass = FarmMaxRevision::class;
require_once RUN_MAINTENANCE_IF_MAIN;
