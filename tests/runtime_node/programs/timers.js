console.log("start");
setTimeout(function () { console.log("timeout 100"); }, 100);
setTimeout(function () { console.log("timeout 0"); });
var n = 0;
var iv = setInterval(function () {
  n++;
  console.log("tick", n);
  if (n === 3) clearInterval(iv);
}, 10);
var t = setTimeout(function () { console.log("never"); }, 50);
clearTimeout(t);
setTimeout(function () {
  console.log("nested outer");
  setTimeout(function () { console.log("nested inner"); }, 0);
}, 60);
console.log("end");
