// The peer: mwn (npm) lists the category's members or the namespace's pages
// and reads them with bot.read, with the account's high limits.
//   node peer_mwn.js category NAME | namespace ID
// Env: ZELVOWIKI_URL_PATTERN, FARM_BOT_USER, MWN_PASSWORD (a bot password),
// NODE_EXTRA_CA_CERTS (the farm's CA). Prints
//   mwn: <seconds> s, <pages> pages of <listed> listed
const https = require('https');
const dns = require('dns');
const { Mwn } = require('mwn');

// Node's resolver does not map *.localhost to loopback; curl does.
function lookup(host, options, callback) {
  if (typeof options === 'function') { callback = options; options = {}; }
  if (host.endsWith('.localhost')) {
    if (options && options.all) return callback(null, [{ address: '127.0.0.1', family: 4 }]);
    return callback(null, '127.0.0.1', 4);
  }
  return dns.lookup(host, options, callback);
}

async function main() {
  const [mode, what] = process.argv.slice(2);
  const base = process.env.ZELVOWIKI_URL_PATTERN.replace('{key}', 'www');
  const bot = new Mwn({
    apiUrl: base + 'api.php',
    username: process.env.MWN_USER,
    password: process.env.MWN_PASSWORD,
    userAgent: 'page-reads-bench-mwn/1',
    silent: true,
  });
  bot.setRequestOptions({ httpsAgent: new https.Agent({ keepAlive: true, lookup }) });
  await bot.login();
  const start = process.hrtime.bigint();
  const titles = [];
  const query = mode === 'category'
    ? { action: 'query', list: 'categorymembers', cmtitle: '分类:' + what, cmlimit: 'max' }
    : { action: 'query', list: 'allpages', apnamespace: what, aplimit: 'max' };
  const key = mode === 'category' ? 'categorymembers' : 'allpages';
  for await (const json of bot.continuedQueryGen(query, Infinity)) {
    for (const m of json.query[key]) titles.push(m.title);
  }
  const pages = await bot.read(titles);
  const got = pages.filter((p) => p && p.revisions && p.revisions[0] &&
    (p.revisions[0].content !== undefined ||
     (p.revisions[0].slots && p.revisions[0].slots.main && p.revisions[0].slots.main.content !== undefined))).length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`mwn: ${seconds.toFixed(2)} s, ${got} pages of ${titles.length} listed`);
}

main().catch((e) => { console.error('mwn failed:', e && e.message ? e.message : e); process.exit(1); });
