import { startProgram, until } from './support/program.mjs';
import { startStandin } from './support/standin.mjs';
const standin = await startStandin(['--host','127.0.0.1','--port','47810','--stun-port','47811']);
const p = await startProgram({});
const main = await p.page('index.html');
const r = await main.evaluate(() => fetch('http://127.0.0.1:47810/guest/sessions', {method:'POST'}).then(r => 'status ' + r.status, e => 'error ' + e));
console.log(r);
await p.stop(); await standin.stop();
