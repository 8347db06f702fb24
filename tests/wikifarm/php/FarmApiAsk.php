<?php
// action=ask: the part of the semantic query module the tool uses. A query is a
// run of category conditions ([[分类:X]] or [[Category:X]], all of which must
// hold) followed by options; |limit=N and |offset=M page through the answer,
// printouts (|?Property) are accepted and answered empty.

use Wikimedia\ParamValidator\ParamValidator;

class FarmApiAsk extends ApiBase {
	private const DEFAULT_LIMIT = 50;
	private const MAX_LIMIT = 10000;

	public function execute() {
		$params = $this->extractRequestParams();
		[ $categories, $limit, $offset ] = $this->parseQuery( $params['query'] );

		$dbr = wfGetDB( DB_REPLICA );
		$matching = null;
		foreach ( $categories as $category ) {
			$ids = $dbr->selectFieldValues( 'categorylinks', 'cl_from',
				[ 'cl_to' => $category ], __METHOD__ );
			$ids = array_map( 'intval', $ids );
			$matching = $matching === null ? $ids : array_values( array_intersect( $matching, $ids ) );
		}
		$titles = [];
		if ( $matching ) {
			$res = $dbr->select( 'page', [ 'page_id', 'page_namespace', 'page_title' ],
				[ 'page_id' => $matching ], __METHOD__ );
			foreach ( $res as $row ) {
				$titles[] = Title::newFromRow( $row );
			}
		}
		usort( $titles, static function ( Title $a, Title $b ) {
			return [ $a->getNamespace(), $a->getDBkey() ] <=> [ $b->getNamespace(), $b->getDBkey() ];
		} );

		$total = count( $titles );
		$page = array_slice( $titles, $offset, $limit );
		$results = [];
		foreach ( $page as $title ) {
			$printouts = [];
			ApiResult::setArrayType( $printouts, 'array' );
			$results[$title->getPrefixedText()] = [
				'printouts' => $printouts,
				'fulltext' => $title->getPrefixedText(),
				'fullurl' => $title->getFullURL(),
				'namespace' => $title->getNamespace(),
				'exists' => '1',
				'displaytitle' => '',
			];
		}
		// The real module answers an empty list when nothing matches, and an
		// object keyed by page otherwise (also for titles that look like numbers).
		ApiResult::setArrayType( $results, $results ? 'assoc' : 'array' );

		$result = $this->getResult();
		$result->addValue( 'query', 'printrequests', [ [
			'label' => '', 'key' => '', 'redi' => '', 'typeid' => '_wpg', 'mode' => 2,
		] ] );
		$result->addValue( 'query', 'results', $results );
		$result->addValue( 'query', 'serializer', 'SMW\\Serializers\\QueryResultSerializer' );
		$result->addValue( 'query', 'version', 2 );
		$result->addValue( 'query', 'meta', [
			'hash' => md5( $params['query'] ),
			'count' => count( $page ),
			'offset' => $offset,
			'source' => '',
			'time' => '0.000',
		] );
		if ( $offset + count( $page ) < $total ) {
			$result->addValue( null, 'query-continue-offset', $offset + count( $page ) );
		}
	}

	/**
	 * @return array [ category DB keys, limit, offset ]
	 */
	private function parseQuery( string $query ): array {
		$categories = [];
		$limit = self::DEFAULT_LIMIT;
		$offset = 0;
		$rest = trim( $query );
		while ( preg_match( '/^\[\[(.*?)\]\]\s*/su', $rest, $m ) ) {
			$condition = trim( $m[1] );
			if ( !preg_match( '/^(?:分类|分類|Category)\s*:\s*(.+)$/iu', $condition, $c ) ) {
				$this->dieWithError( new RawMessage( 'Unsupported query condition: $1', [ $condition ] ),
					'unsupportedcondition' );
			}
			$title = Title::makeTitleSafe( NS_CATEGORY, trim( $c[1] ) );
			if ( !$title ) {
				$this->dieWithError( new RawMessage( 'Invalid category: $1', [ $c[1] ] ), 'invalidcategory' );
			}
			$categories[] = $title->getDBkey();
			$rest = substr( $rest, strlen( $m[0] ) );
		}
		if ( !$categories ) {
			$this->dieWithError( new RawMessage( 'The query has no condition.' ), 'noconditions' );
		}
		foreach ( explode( '|', $rest ) as $part ) {
			$part = trim( $part );
			if ( $part === '' || $part[0] === '?' ) {
				continue;
			}
			if ( preg_match( '/^limit\s*=\s*(\d+)$/i', $part, $m ) ) {
				$limit = min( (int)$m[1], self::MAX_LIMIT );
			} elseif ( preg_match( '/^offset\s*=\s*(\d+)$/i', $part, $m ) ) {
				$offset = (int)$m[1];
			}
		}
		return [ $categories, $limit, $offset ];
	}

	public function isReadMode() {
		return true;
	}

	public function getAllowedParams() {
		return [
			'query' => [
				ParamValidator::PARAM_TYPE => 'string',
				ParamValidator::PARAM_REQUIRED => true,
			],
		];
	}
}
