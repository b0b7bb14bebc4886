import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseSettings } from '../src/settings.mjs';

test('the stand-in listens on loopback only and refuses bad settings', () => {
  const refused = [
    [['--host', '0.0.0.0'], /not a loopback address/],
    [['--host', '192.0.2.2'], /not a loopback address/],
    [['--host', 'example.org'], /not a loopback address/],
    [['--port', '70000'], /not a port number/],
    [['--port=-1'], /not a port number/],
    [['--guest-ttl', '0'], /not a positive whole number/],
    [['--allowed-origin', 'http://app.localhost/'], /not an origin/],
    [['--unknown'], /Unknown option/],
  ];
  for (const [argv, message] of refused) assert.throws(() => parseSettings(argv), message, argv.join(' '));

  for (const host of ['127.0.0.1', '127.1.2.3', '::1', 'localhost']) assert.equal(parseSettings(['--host', host]).host, host);
  const defaults = parseSettings([]);
  assert.deepEqual(defaults.allowedOrigins, ['http://app.localhost']);
  assert.notEqual(defaults.technicianToken, parseSettings([]).technicianToken);
});
