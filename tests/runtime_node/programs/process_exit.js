for (var i = 0; i < 3000; i++) console.log("line", i);
process.exit(2);
console.log("after");
