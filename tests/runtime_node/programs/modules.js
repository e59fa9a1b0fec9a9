const fs = require("fs");
const path = require("path");
const os = require("os");
const crypto = require("crypto");
const EventEmitter = require("events");
const util = require("util");
const dir = path.join(os.tmpdir(), "qor_node_modules_" + process.pid);
fs.mkdirSync(dir, { recursive: true });
const file = path.join(dir, "data.txt");
fs.writeFileSync(file, "line 1\nline 2\n");
console.log(fs.existsSync(file), fs.readFileSync(file, "utf8").split("\n").length);
console.log(path.basename(file), path.extname(file), path.basename(file, ".txt"));
console.log(fs.readdirSync(dir));
console.log(crypto.createHash("md5").update("hello").digest("hex"));
console.log(crypto.createHash("sha256").update(fs.readFileSync(file)).digest("base64"));
const e = new EventEmitter();
e.on("msg", function (a, b) { console.log("got", a, b); });
e.emit("msg", 1, { two: 2 });
console.log(util.format("%s=%j", "k", { v: [1] }));
try {
  fs.readFileSync(path.join(dir, "missing.txt"));
} catch (err) {
  console.log(err.code, err.syscall);
}
fs.rmSync(dir, { recursive: true });
console.log(fs.existsSync(dir));
