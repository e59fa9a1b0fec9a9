exports.ext = "a .cjs file";
