exports.kind = "widget from package main";
