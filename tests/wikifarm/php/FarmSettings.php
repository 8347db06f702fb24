<?php
// Settings of the local test farm, included at the end of the LocalSettings.php
// that install.php wrote into the farm folder. Everything the wiki writes stays
// inside that folder; the code in /usr/share/mediawiki is never touched.
if ( !defined( 'MEDIAWIKI' ) ) {
	exit( 1 );
}

$farmDir = dirname( __DIR__ );

// One wiki answers every host of the farm (www, test, any key) with the scheme,
// host and port the request came with; the TLS front sends X-Forwarded-Proto.
if ( isset( $_SERVER['HTTP_HOST'] ) ) {
	$wgServer = WebRequest::detectServer( false );
} else {
	$wgServer = 'https://www.farm.localhost';
}
$wgCanonicalServer = $wgServer;
$wgScriptPath = '';
$wgCookieDomain = '.farm.localhost';

$wgLanguageCode = 'zh-cn';
$wgSitename = 'Zelvo Farm';
$wgMetaNamespace = 'Project';

$wgEnableUploads = true;
$wgFileExtensions = [ 'png', 'gif', 'jpg', 'jpeg' ];
$wgUseImageMagick = false;
$wgUploadDirectory = "$farmDir/images";
$wgDeletedDirectory = "$farmDir/images/deleted";
$wgUploadPath = '/img_auth.php';
$wgMaxUploadSize = 100 * 1024 * 1024;
$wgTmpDirectory = "$farmDir/tmp";
$wgCacheDirectory = "$farmDir/cache";

$wgEnableEmail = false;
$wgEnableUserEmail = false;
$wgRateLimits = [];
// Tests sign in with wrong passwords on purpose; the throttle would lock them out.
$wgPasswordAttemptThrottle = [];
$wgShowExceptionDetails = true;

// A client that lost its session must fail loudly instead of editing as an IP.
$wgGroupPermissions['*']['edit'] = false;
$wgGroupPermissions['*']['createpage'] = false;
$wgGroupPermissions['*']['createaccount'] = false;
$wgGroupPermissions['staff']['read'] = true;
$wgGroupPermissions['staff']['edit'] = true;
$wgGroupPermissions['staff']['createpage'] = true;
$wgGroupPermissions['staff']['upload'] = true;
$wgGroupPermissions['staff']['reupload'] = true;
$wgGroupPermissions['staff']['delete'] = true;
$wgGroupPermissions['staff']['undelete'] = true;
$wgGroupPermissions['staff']['move'] = true;
$wgGroupPermissions['staff']['purge'] = true;

$wgNamespacesWithSubpages[NS_MAIN] = true;

// The extensions of a game wiki, as Debian's package bundles them: Lua
// modules run on Debian's lua5.1; accounts may use two-step verification.
wfLoadExtension( 'ParserFunctions' );
wfLoadExtension( 'Cite' );
wfLoadExtension( 'Poem' );
wfLoadExtension( 'Scribunto' );
wfLoadExtension( 'TemplateData' );
wfLoadExtension( 'OATHAuth' );
$wgScribuntoDefaultEngine = 'luastandalone';
$wgScribuntoEngineConf['luastandalone']['luaPath'] = '/usr/bin/lua5.1';
$wgScribuntoUseGeSHi = false;
$wgScribuntoUseCodeEditor = false;
$wgPFEnableStringFunctions = true;

// Namespaces of the farm's wikis that the tool writes to and that no loaded
// extension brings (模块, 828, comes with Scribunto).
$farmNamespaces = [
	2300 => [ 'Gadget', 'Gadget' ],
	2302 => [ 'Gadget_definition', 'Gadget_definition' ],
	3000 => [ 'Html', 'Html' ],
	3500 => [ 'Data', 'Data' ],
];
foreach ( $farmNamespaces as $id => [ $local, $canonical ] ) {
	$wgExtraNamespaces[$id] = $local;
	$wgExtraNamespaces[$id + 1] = $local . '_talk';
	$wgNamespaceAliases[$canonical] = $id;
	$wgNamespaceAliases[$canonical . '_talk'] = $id + 1;
	$wgNamespacesWithSubpages[$id] = true;
}

// Data:*.json pages hold JSON, Gadget:*.js / *.css hold scripts and styles,
// as on the farm.
$wgHooks['ContentHandlerDefaultModelFor'][] = static function ( $title, &$model ) {
	$text = $title->getText();
	$ns = $title->getNamespace();
	if ( $ns === 3500 && preg_match( '/\.json$/i', $text ) ) {
		$model = CONTENT_MODEL_JSON;
		return false;
	}
	if ( $ns === 2300 && preg_match( '/\.js$/i', $text ) ) {
		$model = CONTENT_MODEL_JAVASCRIPT;
		return false;
	}
	if ( $ns === 2300 && preg_match( '/\.css$/i', $text ) ) {
		$model = CONTENT_MODEL_CSS;
		return false;
	}
	return true;
};

// The farm's own API modules that the stock wiki lacks.
$wgAutoloadClasses['FarmApiZelvo'] = __DIR__ . '/FarmApiZelvo.php';
$wgAutoloadClasses['FarmApiAsk'] = __DIR__ . '/FarmApiAsk.php';
$wgAPIModules['zelvo'] = 'FarmApiZelvo';
$wgAPIModules['ask'] = 'FarmApiAsk';

// A throwaway database: no fsync per transaction, so seeding thousands of
// pages through the maintenance scripts takes seconds.
$wgDBservers = [ [
	'host' => '',
	'user' => '',
	'password' => '',
	'dbname' => $wgDBname,
	'type' => 'sqlite',
	'load' => 1,
	'flags' => DBO_DEFAULT,
	'variables' => [ 'synchronous' => 'OFF' ],
] ];
