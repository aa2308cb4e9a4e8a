// Parses PowerShell scripts with the tree-sitter PowerShell grammar and prints each syntax error
// as FILE:LINE:COLUMN. Exits 0 when every file parses cleanly, 1 on syntax errors, 2 when the
// parser cannot be loaded.
'use strict';
// V8 would otherwise optimise the 1 MB grammar in the background and hold the exit for tens of
// seconds; the baseline compiler alone parses a script in well under a second.
require('v8').setFlagsFromString('--liftoff-only');
const fs = require('fs');
const { Parser, Language } = require('web-tree-sitter');

async function main(files) {
  await Parser.init();
  const grammar = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
  const parser = new Parser();
  parser.setLanguage(await Language.load(grammar));
  let failed = false;
  for (const file of files) {
    const tree = parser.parse(fs.readFileSync(file, 'utf8'));
    const pending = [tree.rootNode];
    while (pending.length > 0) {
      const node = pending.pop();
      if (node.isError || node.isMissing) {
        const at = node.startPosition;
        const what = node.isMissing ? `missing ${node.type}` : 'syntax error';
        console.log(`${file}:${at.row + 1}:${at.column + 1}: ${what}`);
        failed = true;
      }
      if (node.hasError) pending.push(...node.children);
    }
  }
  return failed ? 1 : 0;
}

main(process.argv.slice(2)).then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(2);
  },
);
