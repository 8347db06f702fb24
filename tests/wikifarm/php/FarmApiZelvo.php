<?php
// action=zelvo: the farm's own module. Only module=userprofile is served here:
// the signed-in account's name and id, which the tool turns into the avatar address.

use Wikimedia\ParamValidator\ParamValidator;

class FarmApiZelvo extends ApiBase {
	public function execute() {
		$params = $this->extractRequestParams();
		if ( $params['module'] === 'userprofile' ) {
			$user = $this->getUser();
			if ( !$user->isRegistered() ) {
				$this->dieWithError( [ 'apierror-mustbeloggedin-generic' ], 'notloggedin' );
			}
			$this->getResult()->addValue( null, 'profile', [
				'name' => $user->getName(),
				'id' => $user->getId(),
			] );
		}
	}

	public function isReadMode() {
		return true;
	}

	public function getAllowedParams() {
		return [
			'module' => [
				ParamValidator::PARAM_TYPE => [ 'userprofile' ],
				ParamValidator::PARAM_REQUIRED => true,
			],
		];
	}
}
