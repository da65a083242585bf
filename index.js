'use strict';

const path = require('path');

// The add-on is built by CMake into build/release (see scripts/build.sh).
const candidates = [
  process.env.KORVANE_ADDON_PATH,
  path.join(__dirname, 'build', 'release', 'korvane.node'),
].filter(Boolean);

let addon = null;
let lastError = null;
for (const candidate of candidates) {
  try {
    addon = require(candidate);
    break;
  } catch (err) {
    lastError = err;
  }
}
if (addon === null) {
  throw new Error(`korvane: could not load the native add-on (run "npm test" or "bash scripts/build.sh" first): ${lastError && lastError.message}`);
}

module.exports = addon;
