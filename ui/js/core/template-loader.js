// HTML templates below ./templates next to the page, fetched once and cached.

const cache = new Map();
const mounted = new Set();

export function templatePath(name) {
  return `./templates/${name}.html`;
}

export async function loadTemplate(name) {
  if (cache.has(name)) return cache.get(name);
  try {
    const path = templatePath(name);
    const response = await fetch(path);
    if (!response.ok) throw new Error(`Template not found: ${path} (${response.status})`);
    const text = await response.text();
    cache.set(name, text);
    return text;
  } catch (err) {
    console.error(`[TemplateLoader] Failed to load template "${name}":`, err);
    throw err;
  }
}

export function loadTemplates(names) {
  return Promise.all(names.map((n) => loadTemplate(n)));
}

export function getCachedTemplate(name) {
  if (!cache.has(name)) throw new Error(`Template "${name}" not in cache. Call loadTemplate() first.`);
  return cache.get(name);
}

export function hasCachedTemplate(name) {
  return cache.has(name);
}

export function createFragment(html) {
  const template = document.createElement('template');
  template.innerHTML = String(html).trim();
  return template.content.cloneNode(true);
}

export async function loadFragment(name) {
  return createFragment(await loadTemplate(name));
}

// Lazily loaded dialogs: the element whose id is the name's last segment.
export async function mountOnce(name, container = document.body) {
  const id = name.split('/').pop();
  if (mounted.has(name)) return document.getElementById(id);
  const fragment = await loadFragment(name);
  const element = fragment.getElementById ? fragment.getElementById(id) : fragment.querySelector(`#${CSS.escape(id)}`);
  container.appendChild(fragment);
  mounted.add(name);
  return element || null;
}

export function isMounted(name) {
  return mounted.has(name);
}

export const TemplateLoader = {
  loadTemplate,
  loadTemplates,
  getCachedTemplate,
  hasCachedTemplate,
  createFragment,
  loadFragment,
  mountOnce,
  isMounted,
};
