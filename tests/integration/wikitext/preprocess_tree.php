<?php
// Reads a JSON array of wikitexts on standard input and writes the wiki
// preprocessor's XML tree of each (the tree action=parse&prop=parsetree shows)
// with the parser's settings that decide the tree:
//   {"tags": [strip list], "conversion": bool, "trees": [xml, ...]} Run as a maintenance script of the farm:
//   farm.sh php DIR .../preprocess_tree.php < texts.json
require_once getenv( 'MW_INSTALL_PATH' ) !== false
	? getenv( 'MW_INSTALL_PATH' ) . '/maintenance/Maintenance.php'
	: '/usr/share/mediawiki/maintenance/Maintenance.php';

use MediaWiki\MediaWikiServices;

class PreprocessTree extends Maintenance {
	public function execute() {
		$texts = json_decode( stream_get_contents( STDIN ), true );
		$parser = MediaWikiServices::getInstance()->getParserFactory()->create();
		$parser->startExternalParse( Title::newFromText( 'API' ), ParserOptions::newFromAnon(),
			Parser::OT_HTML, true );
		$out = [];
		foreach ( $texts as $text ) {
			$out[] = $parser->preprocessToDom( $text )->__toString();
		}
		$services = MediaWikiServices::getInstance();
		echo json_encode( [
			'tags' => $parser->getStripList(),
			'conversion' => !$services->getLanguageConverterFactory()->isConversionDisabled(),
			'trees' => $out,
		], JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE );
	}
}

$maintClass = PreprocessTree::class;
require_once RUN_MAINTENANCE_IF_MAIN;
