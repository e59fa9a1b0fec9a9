// process.argv, process.env, stdin and a clean exit.
const fs = require('fs');
const args = process.argv.slice(2);
console.log('argc:', process.argv.length, 'args:', args);
args.forEach((a, i) => console.log('arg', i, JSON.stringify(a), a.length));
console.log('env set:', process.env.ZELM_E2E_GREETING);
console.log('env spaces:', JSON.stringify(process.env.ZELM_E2E_SPACES));
console.log('env empty:', JSON.stringify(process.env.ZELM_E2E_EMPTY));
console.log('env missing:', process.env.ZELM_E2E_NOT_SET, typeof process.env.ZELM_E2E_NOT_SET);
console.log('has PATH:', typeof process.env.PATH === 'string' && process.env.PATH.length > 0);
const input = fs.readFileSync('/dev/stdin', 'utf8');
const lines = input.split('\n');
console.log('stdin lines:', lines.length, lines);
console.log('typeof argv:', Array.isArray(process.argv), typeof process.argv[0]);
console.log('platform:', process.platform, typeof process.pid);
process.exitCode = 0;
