console.log("before");
var e = new TypeError("boom");
throw e;
