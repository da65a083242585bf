'use strict';

// Time and peak memory of nesting queries through JavaScript: each call
// wraps the previous query once (booleanQuery by default).
//
//   node addon/bench/query_nesting.js [levels] [booleanQuery|disjunctionMaxQuery|constScoreQuery|boostQuery]

const korvane = require('../..');

const { Query, Occur } = korvane;
const levels = Number(process.argv[2] || 8000);
const kind = process.argv[3] || 'booleanQuery';

const schema = new korvane.SchemaBuilder().addTextField('body').build();
const wrap = {
  booleanQuery: (q) => Query.booleanQuery([{ occur: Occur.Must, query: q }]),
  disjunctionMaxQuery: (q) => Query.disjunctionMaxQuery([q]),
  constScoreQuery: (q) => Query.constScoreQuery(q, 1),
  boostQuery: (q) => Query.boostQuery(q, 2),
}[kind];

const start = process.hrtime.bigint();
let query = Query.termQuery(schema, 'body', 'sea');
for (let i = 0; i < levels; ++i) query = wrap(query);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const maxRssMb = process.resourceUsage().maxRSS / 1024;
console.log(`${levels} nested ${kind}: ${seconds.toFixed(2)} s, peak RSS ${maxRssMb.toFixed(0)} MB`);
