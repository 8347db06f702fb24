<?php
// Small helpers of farm.sh that need more than the shell offers.
//   php farmtool.php free-port [PREFERRED]   a free loopback TCP port (PREFERRED when it is free)
//   php farmtool.php port-free PORT          exit status 0 when nothing listens on PORT
//   php farmtool.php png FILE                writes the avatar picture (a 64x64 PNG)
//   php farmtool.php texts2xml FOLDER        prints an import dump of the folder's files
//   php farmtool.php password                a random password of 20 letters and digits

function bindable( int $port ): bool {
	$s = @stream_socket_server( "tcp://127.0.0.1:$port", $errno, $errstr );
	if ( !$s ) {
		return false;
	}
	fclose( $s );
	return true;
}

function freePort( int $preferred ): int {
	if ( $preferred > 1024 && bindable( $preferred ) ) {
		return $preferred;
	}
	$s = stream_socket_server( 'tcp://127.0.0.1:0', $errno, $errstr );
	if ( !$s ) {
		fwrite( STDERR, "no free port: $errstr\n" );
		exit( 1 );
	}
	$name = stream_socket_get_name( $s, false );
	fclose( $s );
	return (int)substr( $name, strrpos( $name, ':' ) + 1 );
}

function pngChunk( string $type, string $data ): string {
	return pack( 'N', strlen( $data ) ) . $type . $data . pack( 'N', crc32( $type . $data ) );
}

function writePng( string $file ): void {
	$size = 64;
	$raw = '';
	for ( $y = 0; $y < $size; $y++ ) {
		$raw .= "\0";
		for ( $x = 0; $x < $size; $x++ ) {
			$dx = $x - 31.5;
			$dy = $y - 31.5;
			$inside = $dx * $dx + $dy * $dy < 30 * 30;
			$raw .= $inside ? chr( 40 + $y * 2 ) . chr( 120 ) . chr( 200 - $x ) : "\xF0\xF0\xF0";
		}
	}
	$png = "\x89PNG\r\n\x1a\n"
		. pngChunk( 'IHDR', pack( 'NNCCCCC', $size, $size, 8, 2, 0, 0, 0 ) )
		. pngChunk( 'IDAT', gzcompress( $raw, 9 ) )
		. pngChunk( 'IEND', '' );
	file_put_contents( $file, $png );
}

// File names follow the tool's own escaping of titles: _0_ \, _1_ /, _2_ :, _3_ *, _4_ ".
function titleFromFileName( string $name ): string {
	$name = preg_replace( '/\.(wiki|txt)$/i', '', $name );
	$chars = [ '\\', '/', ':', '*', '"' ];
	for ( $i = count( $chars ) - 1; $i >= 0; $i-- ) {
		$name = str_replace( "_{$i}_", $chars[$i], $name );
	}
	return $name;
}

function texts2xml( string $folder ): void {
	$x = static function ( string $s ): string {
		return htmlspecialchars( $s, ENT_XML1 | ENT_QUOTES, 'UTF-8' );
	};
	echo "<mediawiki xmlns=\"http://www.mediawiki.org/xml/export-0.11/\" version=\"0.11\" xml:lang=\"zh-cn\">\n";
	$names = scandir( $folder );
	foreach ( $names as $name ) {
		$path = "$folder/$name";
		if ( $name[0] === '.' || !is_file( $path ) ) {
			continue;
		}
		$text = file_get_contents( $path );
		echo "<page><title>", $x( titleFromFileName( $name ) ), "</title><revision>",
			"<timestamp>2024-01-01T00:00:00Z</timestamp>",
			"<contributor><username>FarmSeed</username></contributor>",
			"<text xml:space=\"preserve\">", $x( $text ), "</text></revision></page>\n";
	}
	echo "</mediawiki>\n";
}

$cmd = $argv[1] ?? '';
switch ( $cmd ) {
	case 'free-port':
		echo freePort( (int)( $argv[2] ?? 0 ) ), "\n";
		break;
	case 'port-free':
		exit( bindable( (int)$argv[2] ) ? 0 : 1 );
	case 'png':
		writePng( $argv[2] );
		break;
	case 'texts2xml':
		texts2xml( $argv[2] );
		break;
	case 'password':
		$alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
		$p = '';
		for ( $i = 0; $i < 20; $i++ ) {
			$p .= $alphabet[random_int( 0, strlen( $alphabet ) - 1 )];
		}
		echo $p, "\n";
		break;
	default:
		fwrite( STDERR, "usage: farmtool.php free-port|port-free|png|texts2xml|password ...\n" );
		exit( 2 );
}
