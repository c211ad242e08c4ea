// Every event declared in ui/js/events/names.js is emitted somewhere and
// listened to somewhere: an event nobody emits leaves its listeners (and
// whatever they count or draw) idle for ever, and one nobody listens to is
// work for nothing. The rule runs on names.js and reads the rest of ui/js
// itself, since a single file cannot tell.
//
// A use is a call whose first argument names the event: `x.emit(EVENTS.K)`
// emits, `x.on(EVENTS.K, f)` and `x.once(EVENTS.K, f)` listen (a choice
// between events, `c ? EVENTS.A : EVENTS.B`, names both). So does a loop over
// a list of events, `for (const e of [EVENTS.A, EVENTS.B]) x.on(e, f)`. Any
// other mention (a table, a variable) is not followed: name the event in the
// call.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import * as espree from 'espree';

const kRoles = Object.freeze({ emit: 'emit', on: 'listen', once: 'listen' });

function calleeName(callee) {
  if (callee.type === 'Identifier') return callee.name;
  if (callee.type === 'MemberExpression' && !callee.computed) return callee.property.name;
  return null;
}

function eventKey(node) {
  if (node?.type !== 'MemberExpression' || node.object.type !== 'Identifier' || node.object.name !== 'EVENTS')
    return null;
  if (!node.computed) return node.property.name;
  return node.property.type === 'Literal' ? String(node.property.value) : null;
}

// The event keys a call's first argument names.
function namedKeys(arg, loopLists) {
  if (!arg) return [];
  if (arg.type === 'ConditionalExpression')
    return [...namedKeys(arg.consequent, loopLists), ...namedKeys(arg.alternate, loopLists)];
  if (arg.type === 'LogicalExpression') return [...namedKeys(arg.left, loopLists), ...namedKeys(arg.right, loopLists)];
  if (arg.type === 'Identifier') return loopLists.get(arg.name) ?? [];
  const key = eventKey(arg);
  return key ? [key] : [];
}

// `for (const e of [EVENTS.A, ...])`: the loop's name and the keys it takes.
function loopList(node) {
  if (node.type !== 'ForOfStatement' || node.right.type !== 'ArrayExpression') return null;
  const decl = node.left.type === 'VariableDeclaration' ? node.left.declarations[0]?.id : node.left;
  if (decl?.type !== 'Identifier') return null;
  const keys = node.right.elements.map(eventKey).filter(Boolean);
  return keys.length ? [decl.name, keys] : null;
}

function walk(node, visit, loopLists) {
  if (!node || typeof node.type !== 'string') return;
  const loop = loopList(node);
  let lists = loopLists;
  if (loop) {
    lists = new Map(loopLists);
    lists.set(loop[0], loop[1]);
  }
  visit(node, lists);
  for (const [field, value] of Object.entries(node)) {
    if (field === 'parent') continue;
    if (Array.isArray(value)) for (const child of value) walk(child, visit, lists);
    else if (value && typeof value === 'object') walk(value, visit, lists);
  }
}

// { emit: Set of keys, listen: Set of keys } over the files given.
export function eventUses(files) {
  const uses = { emit: new Set(), listen: new Set() };
  for (const file of files) {
    const ast = espree.parse(readFileSync(file, 'utf8'), { ecmaVersion: 'latest', sourceType: 'module' });
    walk(
      ast,
      (node, lists) => {
        if (node.type !== 'CallExpression') return;
        const role = kRoles[calleeName(node.callee)];
        if (!role) return;
        for (const key of namedKeys(node.arguments[0], lists)) uses[role].add(key);
      },
      new Map(),
    );
  }
  return uses;
}

function pageFiles(dir, skip) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...pageFiles(full, skip));
    else if (entry.name.endsWith('.js') && full !== skip) out.push(full);
  }
  return out;
}

const rule = {
  meta: {
    type: 'problem',
    docs: { description: 'every declared page-bus event has an emitter and a listener' },
    schema: [],
    messages: {
      notEmitted: 'EVENTS.{{key}} ("{{name}}") is emitted nowhere in ui/js: its listeners never run.',
      notHeard: 'EVENTS.{{key}} ("{{name}}") is listened to nowhere in ui/js: nothing hears it.',
    },
  },
  create(context) {
    const file = path.resolve(context.filename);
    if (!file.endsWith(path.join('ui', 'js', 'events', 'names.js'))) return {};
    let uses = null;
    return {
      // The members of the object EVENTS is frozen from.
      Property(node) {
        if (node.parent.parent?.type !== 'CallExpression' || node.key.type !== 'Identifier') return;
        const key = node.key.name;
        uses ??= eventUses(pageFiles(path.resolve(file, '..', '..'), file));
        const data = { key, name: node.value.value };
        if (!uses.emit.has(key)) context.report({ node, messageId: 'notEmitted', data });
        if (!uses.listen.has(key)) context.report({ node, messageId: 'notHeard', data });
      },
    };
  },
};

export default { rules: { 'event-use': rule } };
