// The npm bundle tool of zelm project builds.
//
//   node bundle.mjs <entry> <projectDir> <outFile> <platform>
//
// Bundles the entry file and everything it imports into one script at
// <outFile>. Packages resolve from <projectDir>/node_modules wherever the
// entry lies (an entry copy in .zelm-build included). Platforms:
//   browser  an IIFE for the web view (React frontends): JSX in .js files,
//            process.env.NODE_ENV set to "production";
//   node     CommonJS; Node's built-in modules stay require() calls;
//   neutral  CommonJS for the engine or the compiler; built-in modules stay
//            require() calls, which zelm's runtime answers.
// When ZELM_BUNDLE_RESOLVE_DIR is set, the entry's own relative imports
// resolve against that folder: a project build bundles its copy of the entry
// from .zelm-build, while './util' in src/main.js means src/util.js.
// Exits 0 when the bundle is written; otherwise esbuild's messages go to
// standard error and the status is 1 (2 for a bad command line).
import { build } from 'esbuild';
import { builtinModules } from 'node:module';
import path from 'node:path';

const [entry, projectDir, outFile, platform] = process.argv.slice(2);
if (!entry || !projectDir || !outFile || !platform) {
  console.error('usage: node bundle.mjs <entry> <projectDir> <outFile> <platform: browser|node|neutral>');
  process.exit(2);
}

const project = path.resolve(projectDir);
const browser = platform === 'browser';
const builtins = builtinModules.flatMap((name) => [name, `node:${name}`]);
const entryFile = path.resolve(entry);
const entryResolveDir = process.env.ZELM_BUNDLE_RESOLVE_DIR;

// Relative imports of the entry file resolve in `dir`.
const entryFolderPlugin = (dir) => ({
  name: 'entry-folder',
  setup(b) {
    b.onResolve({ filter: /^\.\.?(\/|$)/ }, (args) => {
      if (args.importer !== entryFile) return undefined;
      return b.resolve(args.path, { kind: args.kind, resolveDir: dir });
    });
  },
});

const options = {
  entryPoints: [entryFile],
  outfile: path.resolve(outFile),
  bundle: true,
  write: true,
  absWorkingDir: project,
  nodePaths: [path.join(project, 'node_modules')],
  platform,
  logLevel: 'warning',
  plugins: entryResolveDir ? [entryFolderPlugin(path.resolve(entryResolveDir))] : [],
};
if (browser) {
  Object.assign(options, {
    format: 'iife',
    loader: { '.js': 'jsx' },
    jsx: 'automatic',
    define: { 'process.env.NODE_ENV': '"production"' },
  });
} else {
  Object.assign(options, { format: 'cjs', mainFields: ['main', 'module'] });
  if (platform === 'neutral') options.external = builtins;
}

try {
  await build(options);
} catch (error) {
  // Build errors have been printed by esbuild already; anything else has not.
  if (!Array.isArray(error?.errors) || error.errors.length === 0) {
    console.error(`qor-npm-bundle: ${error?.message ?? error}`);
  }
  process.exit(1);
}
