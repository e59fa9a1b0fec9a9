// A syntax error stops the script before any of it runs.
console.log('never printed');
const broken = ;
