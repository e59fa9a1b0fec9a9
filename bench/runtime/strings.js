var s = '';
for (var i = 0; i < 1000000; i++) { s += 'ab' + (i % 10); }
console.log(s.length, s.charCodeAt(s.length - 1));
