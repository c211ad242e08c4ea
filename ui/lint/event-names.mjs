// The page bus's events are named only through EVENTS (ui/js/events/names.js):
// a literal name, or a member of EVENTS that is not declared there, is a
// finding. A bus is `bus`, `sharedBus`, anything's `.bus`, and `this` inside
// a class built on BaseComponent (whose on/emit forward to the bus).
import { EVENTS } from '../js/events/names.js';

const kMethods = new Set(['on', 'once', 'off', 'emit']);
const declaredNames = new Map(Object.entries(EVENTS).map(([key, name]) => [name, key]));

function isBus(object, context, node) {
  if (object.type === 'Identifier') return /^(bus|sharedBus)$/.test(object.name);
  if (object.type === 'MemberExpression') return !object.computed && object.property.name === 'bus';
  if (object.type === 'ThisExpression') {
    for (const a of context.sourceCode.getAncestors(node)) {
      if ((a.type === 'ClassDeclaration' || a.type === 'ClassExpression') && a.superClass?.name === 'BaseComponent')
        return true;
    }
  }
  return false;
}

const rule = {
  meta: {
    type: 'problem',
    docs: { description: 'page-bus events are named through the declared EVENTS' },
    schema: [],
    messages: {
      literal: 'Event "{{name}}" named by a literal: use EVENTS.{{key}} from events/names.js.',
      unknownLiteral: 'Event "{{name}}" is not declared in events/names.js.',
      unknown: 'EVENTS.{{key}} is not declared in events/names.js.',
    },
  },
  create(context) {
    const checkName = (arg) => {
      if (!arg) return;
      if (arg.type === 'ConditionalExpression') {
        checkName(arg.consequent);
        checkName(arg.alternate);
      } else if (arg.type === 'Literal' && typeof arg.value === 'string') {
        const key = declaredNames.get(arg.value);
        context.report({ node: arg, messageId: key ? 'literal' : 'unknownLiteral', data: { name: arg.value, key } });
      } else if (arg.type === 'TemplateLiteral') {
        const name = arg.quasis.map((q) => q.value.cooked).join('${}');
        context.report({ node: arg, messageId: 'unknownLiteral', data: { name } });
      }
    };
    return {
      CallExpression(node) {
        const callee = node.callee;
        if (callee.type !== 'MemberExpression' || callee.computed || !kMethods.has(callee.property.name)) return;
        if (!isBus(callee.object, context, node)) return;
        checkName(node.arguments[0]);
      },
      MemberExpression(node) {
        if (node.object.type !== 'Identifier' || node.object.name !== 'EVENTS') return;
        const key = node.computed
          ? node.property.type === 'Literal'
            ? node.property.value
            : null
          : node.property.name;
        if (key !== null && !Object.hasOwn(EVENTS, key)) context.report({ node, messageId: 'unknown', data: { key } });
      },
    };
  },
};

export default { rules: { 'event-names': rule } };
