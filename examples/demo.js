'use strict';

const korvane = require('..');

console.log(`korvane ${korvane.getVersion()}`);
