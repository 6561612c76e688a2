#!/usr/bin/env node
// Builds the browser speech engine from the pinned npm sherpa-onnx (Node.js WebAssembly build):
// writes OUT/asr-runtime/ with sherpa-onnx-wasm-main-asr.js (the glue patched to run in a page),
// its .wasm, sherpa-onnx-asr.js and the Apache-2.0 notice. OUT defaults to build/asr; the local
// service serves it with --asr-dir OUT. Every glue change must match exactly once, so that an
// upgrade of the package fails here instead of breaking the page at run time.
// Usage: node scripts/build-asr.mjs [--out DIR]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pkgDir = path.join(root, 'node_modules', 'sherpa-onnx');
export const PINNED = '1.13.8';
export const RUNTIME_FILES = ['sherpa-onnx-wasm-main-asr.js', 'sherpa-onnx-wasm-main-asr.wasm', 'sherpa-onnx-asr.js'];

// A POSIX path helper for the engine's file system outside Node (the glue asks Node's "path").
const POSIX_PATH = `(()=>{var norm=(p,abs)=>{var out=[];for(var s of p.split("/")){if(!s||s===".")continue;if(s===".."){if(out.length&&out[out.length-1]!=="..")out.pop();else if(!abs)out.push("..")}else out.push(s)}return out.join("/")};` +
  `var P={isAbsolute:p=>p.charAt(0)==="/",normalize:p=>{var abs=p.charAt(0)==="/",t=p.endsWith("/"),r=norm(p,abs);if(!r&&!abs)r=".";if(r&&t)r+="/";return(abs?"/":"")+r},` +
  `dirname:p=>{var r=P.normalize(p).replace(/\\/+$/,"");if(r==="")return"/";var i=r.lastIndexOf("/");return i<0?".":i===0?"/":r.slice(0,i)},` +
  `basename:p=>{var r=p.replace(/\\/+$/,"");return r.slice(r.lastIndexOf("/")+1)},` +
  `join:(...a)=>P.normalize(a.filter(x=>x).join("/")),` +
  `resolve:(...a)=>{var r="";for(var i=a.length-1;i>=0&&r.charAt(0)!=="/";i--){if(a[i])r=a[i]+"/"+r}return"/"+norm(r,true)},` +
  `relative:(f,t)=>{var a=P.resolve(f).split("/").filter(x=>x),b=P.resolve(t).split("/").filter(x=>x),i=0;while(i<a.length&&i<b.length&&a[i]===b[i])i++;return a.slice(i).map(()=>"..").concat(b.slice(i)).join("/")}};P.posix=P;return P})()`;

// Asynchronous instantiation for pages: Chromium refuses a synchronous compile of a module over
// 8 MB on the main thread. Streams the compile over http(s) and custom schemes, falls back to a
// whole-body compile when the server's MIME type is not application/wasm.
const ASYNC_WASM = 'if(ENVIRONMENT_IS_NODE){var result=instantiateSync(wasmBinaryFile,info);return receiveInstance(result[0])}' +
  'addRunDependency("wasm-instantiate");' +
  '(async()=>{if(wasmBinary)return WebAssembly.instantiate(wasmBinary,info);' +
  'if(!isFileURI(wasmBinaryFile)&&typeof WebAssembly.instantiateStreaming=="function"){' +
  'var resp=await fetch(wasmBinaryFile,{credentials:"same-origin"});if(!resp.ok)throw new Error(resp.status+" : "+resp.url);' +
  'try{return await WebAssembly.instantiateStreaming(resp.clone(),info)}catch(e){err("wasm streaming compile failed, compiling the whole body: "+e)}' +
  'return WebAssembly.instantiate(await resp.arrayBuffer(),info)}' +
  'return WebAssembly.instantiate(await readAsync(wasmBinaryFile),info)})()' +
  '.then(r=>{receiveInstance(r.instance,r.module);removeRunDependency("wasm-instantiate")},e=>{abort("wasm: "+(e&&e.message||e))});return{}';

// Takes the page's global Module (locateFile, onRuntimeInitialized, status hooks) as the official
// browser build does, and keeps it as the one module object.
const BOOTSTRAP = '\n;(function(){var g=globalThis;var m=g.Module&&typeof g.Module=="object"?g.Module:(g.Module={});' +
  'sherpaOnnxFactory(m).catch(function(e){if(m.setStatus)try{m.setStatus("Exception thrown: "+e)}catch(_){}});})();\n';

export const GLUE_CHANGES = [
  ['name the factory', 'var Module=(()=>{var _scriptName=', 'var sherpaOnnxFactory=(()=>{var _scriptName='],
  ['drop the CommonJS/AMD export',
    ';if(typeof exports==="object"&&typeof module==="object"){module.exports=Module;module.exports.default=Module}else if(typeof define==="function"&&define["amd"])define([],()=>Module);',
    ';'],
  ['keep MEMFS outside Node',
    'if(!ENVIRONMENT_IS_NODE){throw new Error("NODERAWFS is currently only supported on Node.js environment.")}var _wrapNodeError=function(func){return function(...args){try{return func(...args)}catch(e){if(e.code){throw new FS.ErrnoError(ERRNO_CODES[e.code])}throw e}}};var VFS={...FS};for(var _key in NODERAWFS){FS[_key]=_wrapNodeError(NODERAWFS[_key])}',
    'if(ENVIRONMENT_IS_NODE){var _wrapNodeError=function(func){return function(...args){try{return func(...args)}catch(e){if(e.code){throw new FS.ErrnoError(ERRNO_CODES[e.code])}throw e}}};var VFS={...FS};for(var _key in NODERAWFS){FS[_key]=_wrapNodeError(NODERAWFS[_key])}}'],
  ['a POSIX path helper outside Node', 'var nodePath=require("path");', `var nodePath=ENVIRONMENT_IS_NODE?require("path"):${POSIX_PATH};`],
  ['asynchronous instantiation',
    'wasmBinaryFile??=findWasmBinary();var result=instantiateSync(wasmBinaryFile,info);return receiveInstance(result[0])}',
    `wasmBinaryFile??=findWasmBinary();${ASYNC_WASM}}`],
  ['the wasm file name', 'locateFile("sherpa-onnx-wasm-nodejs.wasm")', 'locateFile("sherpa-onnx-wasm-main-asr.wasm")'],
];

// Applies every change; throws naming the first one that does not match exactly once.
export function patchGlue(src) {
  let out = src;
  for (const [what, from, to] of GLUE_CHANGES) {
    const n = out.split(from).length - 1;
    if (n !== 1) throw new Error(`build-asr: glue change "${what}" matched ${n} times (expected once); sherpa-onnx glue changed?`);
    out = out.replace(from, () => to);
  }
  return out + BOOTSTRAP;
}

const HEADER = '// Generated by scripts/build-asr.mjs from npm sherpa-onnx@' + PINNED +
  ' (Apache License 2.0, see LICENSE and NOTICE in this folder).\n' +
  '// The Node.js WebAssembly glue, changed to run in a page: MEMFS, asynchronous compile, global Module.\n';

function writeAtomic(file, data) {
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, data);
  fs.renameSync(tmp, file);
}

// Builds into OUT/asr-runtime; quick when already up to date. Returns the runtime folder.
export function buildAsr(out = path.join(root, 'build', 'asr')) {
  const pkg = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
  if (pkg.version !== PINNED) throw new Error(`build-asr: sherpa-onnx ${pkg.version} installed, ${PINNED} expected (run scripts/setup)`);
  const dir = path.join(out, 'asr-runtime');
  fs.mkdirSync(dir, { recursive: true });
  const glue = HEADER + patchGlue(fs.readFileSync(path.join(pkgDir, 'sherpa-onnx-wasm-nodejs.js'), 'utf8'));
  const asr = '// From npm sherpa-onnx@' + PINNED + ' (Apache License 2.0, see LICENSE and NOTICE in this folder).\n' +
    fs.readFileSync(path.join(pkgDir, 'sherpa-onnx-asr.js'), 'utf8');
  const licence = fs.readFileSync('/usr/share/common-licenses/Apache-2.0');
  const notice = 'sherpa-onnx ' + PINNED + ' (' + pkg.homepage + ')\n' +
    'Copyright (c) 2023-2024 Xiaomi Corporation (authors: Fangjun Kuang), ' + pkg.author + '.\n' +
    'Licensed under the Apache License, Version 2.0 (LICENSE in this folder).\n' +
    'sherpa-onnx-wasm-main-asr.js is a modified copy of sherpa-onnx-wasm-nodejs.js: it is changed to run in\n' +
    'a web page (in-memory file system, asynchronous WebAssembly compile, the page\'s global Module object).\n' +
    'sherpa-onnx-wasm-main-asr.wasm is sherpa-onnx-wasm-nodejs.wasm unchanged; sherpa-onnx-asr.js is unchanged.\n';
  const want = [
    ['sherpa-onnx-wasm-main-asr.js', Buffer.from(glue)],
    ['sherpa-onnx-asr.js', Buffer.from(asr)],
    ['LICENSE', licence],
    ['NOTICE', Buffer.from(notice)],
  ];
  for (const [name, data] of want) {
    const f = path.join(dir, name);
    if (fs.existsSync(f) && fs.readFileSync(f).equals(data)) continue;
    writeAtomic(f, data);
  }
  const wasmSrc = path.join(pkgDir, 'sherpa-onnx-wasm-nodejs.wasm');
  const wasmDst = path.join(dir, 'sherpa-onnx-wasm-main-asr.wasm');
  const s = fs.statSync(wasmSrc);
  const d = fs.existsSync(wasmDst) && fs.statSync(wasmDst);
  if (!d || d.size !== s.size || d.mtimeMs < s.mtimeMs) {
    const tmp = `${wasmDst}.${process.pid}.tmp`;
    fs.copyFileSync(wasmSrc, tmp);
    fs.renameSync(tmp, wasmDst);
  }
  return dir;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const i = process.argv.indexOf('--out');
  try {
    const dir = buildAsr(i > 0 ? path.resolve(process.argv[i + 1]) : undefined);
    console.log('build-asr: ' + dir);
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
}
