module.exports = { from: "settings/index.js" };
