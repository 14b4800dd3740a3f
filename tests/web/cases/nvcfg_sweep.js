// Every typed field of every page an administrator reaches on /nvcfg, in
// Chromium against the simulated PBX playing one fixture PBX (the case file
// runs once per fixture): each malformed value of the table below is put
// into every field of a page at once and the page is posted through its
// form. Per field and value, either the field is marked, the message panel
// names the typed text and the pool's element of the field keeps its bytes
// (unless a rule the message tells changed it), or the field shows back
// exactly what was typed ("-", none, may show empty; a secret field and a
// new entry's field, which empties itself, changed the pool). At the end
// the pool is sent: the PBX holds what the pool meant, and every element the
// pool did not change holds the bytes it held before. The closing line
// counts the fields swept and the values taken and refused. The date
// fields, whose typing goes through their calendar's script, have their
// rows in the refusal cases.
'use strict';

const { pbxElements, poolElements, sendAndReadBack, waitForPage } = require('../rig');
const h = require('./nvcfg_helpers');

const fixture = process.env.NV_WEB_FIXTURE || 'modular_pbx';

// The malformed values, by the kind of field they aim at: letters in a
// number, out of range, the "-" rule, a negative number, minutes and seconds
// in a field of seconds, a short address, letters beyond Latin-9 in a
// Latin-9 text, a control character.
const values = ['12ab', '99999999999', '-', '1-2', '-5', '1:30', '1.2.3', 'Zürich Łódź Ω', 'a\u0001b'];

// The pages of the session's menus and links, found from the page the
// browser is on (its jumps "goto_<page>" and "do_submit_jump").
async function jumpsOf(page) {
  const html = await page.content();
  const out = new Set();
  for (const m of html.matchAll(/do_submit(?:_jump\(|\()(?:'|&#39;|\\')(?:goto_)?([A-Za-z0-9_]+)/g))
    if (m[0].includes('jump') || m[0].includes('goto_')) out.add(m[1]);
  return [...out];
}

// Opens every group of the page's menus (the menu keeps that state for the
// session).
async function expandMenus(page) {
  const shows = await page.evaluate(() => [...document.querySelectorAll('[onclick*="_showall\'"]')]
    .map((e) => /do_submit_ajax_form\('([A-Za-z0-9_]+_showall)'/.exec(e.getAttribute('onclick'))?.[1]).filter(Boolean));
  for (const name of new Set(shows)) {
    await page.evaluate((n) => do_submit_ajax_form(n, '1', 1, 1), name);
    await page.waitForFunction(() => /do_submit(_jump\(|\('goto_)/.test(document.body.innerHTML));
  }
}

// The typed fields of the shown page: name, its place among the fields of
// that name, and whether it is a secret (a password input).
const typedFields = (page) => page.evaluate(() => {
  const seen = {};
  const out = [];
  for (const e of document.querySelectorAll('form[name=mainform] input[type=text], form[name=mainform] input[type=password], form[name=mainform] textarea')) {
    if (!e.name || /_[dt]_inp$/.test(e.name)) continue;
    const nth = seen[e.name] = (seen[e.name] ?? -1) + 1;
    if (e.disabled || e.readOnly || e.offsetParent === null) continue;
    out.push({ name: e.name, nth, secret: e.type === 'password' || e.value === '****' });
  }
  return out;
});

// Puts the value into every field named (as typing leaves it, without the
// events that send a field by ajax) and posts the page through its form.
async function postAll(page, fields, value) {
  await page.evaluate(([list, v]) => {
    for (const f of list) {
      const e = document.getElementsByName(f.name)[f.nth];
      if (e) e.value = v;
    }
  }, [fields, value]);
  await h.post(page);
}

// After the post: the page shown, per field its shown text and whether it
// is marked, and the texts of the message panel.
const postedState = (page, fields) => page.evaluate((list) => ({
  at: document.forms.mainform?.cur_page?.value,
  states: list.map((f) => {
    const e = document.getElementsByName(f.name)[f.nth];
    return e ? { value: e.value, marked: /inputelementerror|invalid/.test(e.className) } : null;
  }),
  told: Array.from(document.querySelectorAll('.errorlog .error')).map((e) => e.textContent).join(' | '),
}), fields);

// Whether a field shows the typed value: as typed, or a bus group address
// typed with dots in its shown form ("1.2.3" shows as "1/2/3", the bus
// object it names after it).
function showsTyped(shown, typed) {
  if (shown === typed) return true;
  const bare = shown.replace(/ \(.*\)$/, '');
  return /^\d+\/\d+\/\d+$/.test(bare) && bare === typed.replace(/\./g, '/');
}

// The pool element a field's name binds ("cfg_m_e_i" and "cfg_m_e_i_sub"),
// null for the other names.
function elementOf(name) {
  const m = /^cfg_(\d+)_(\d+)_(\d+)(?:_\d+)?$/.exec(name);
  return m ? `${m[1]} ${m[2]} ${m[3]}` : null;
}

module.exports = [
  {
    name: `every typed field takes a malformed value whole or refuses it whole (${fixture})`,
    timeout: 1100000,
    run: async ({ srv, browser, assert, rig }) => {
      const page = await h.readAsAdmin(browser, rig, srv);
      page.on('dialog', (d) => d.dismiss());
      const pbxBefore = await pbxElements(srv);
      const poolBefore = await poolElements(page, srv);
      const start = await page.inputValue('input[name=cur_page]');
      await expandMenus(page);
      const queue = [start];
      const seen = new Set(queue);
      const faults = [];
      let fields = 0, refused = 0, taken = 0;
      for (let i = 0; i < queue.length; i++) {
        const id = queue[i];
        if (i > 0) {
          await page.evaluate((n) => do_submit_jump(n), id);
          await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
          await page.waitForFunction(() => document.readyState === 'complete');
        }
        const at = await page.inputValue('input[name=cur_page]');
        for (const next of await jumpsOf(page)) if (!seen.has(next)) { seen.add(next); queue.push(next); }
        if (at !== id) continue;  // not offered here
        const mine = await typedFields(page);
        fields += mine.length;
        let list = mine;
        let before = mine.length ? await poolElements(page, srv) : null;
        for (const value of values) {
          if (!list.length) break;
          await postAll(page, list, value);
          const { at: shown, states, told } = await postedState(page, list);
          if (shown !== id) break;  // the page went elsewhere: its fields are done
          const after = await poolElements(page, srv);
          const keysTaken = new Set();
          const refusals = [];
          const changed = [...after].some(([k, hex]) => before.get(k) !== hex);
          // A rule applied says what it stored ("... stored instead",
          // "... numbered ..."): its fields are marked and changed.
          const ruled = /stored instead|numbered|stattdessen|nummeriert/.test(told);
          list.forEach((f, k) => {
            const s = states[k];
            if (!s) return;
            const what = `${id} ${f.name}[${f.nth}] "${JSON.stringify(value).slice(1, -1)}"`;
            const key = elementOf(f.name);
            if (s.marked) {
              refused++;
              refusals.push({ key, what });
              if (!told) faults.push(`${what}: marked, but the message panel says nothing`);
            } else if (f.secret && s.value === '****') {
              taken++;
              if (key) keysTaken.add(key);
              if (key && before.get(key) === after.get(key) && value !== '****')
                faults.push(`${what}: shows "****", not marked, and its element ${key} kept its bytes`);
            } else if (value === '-' && s.value === '') {
              taken++;
              if (key) keysTaken.add(key);
            } else if (s.value === '' && changed) {
              taken++;  // a new entry's field: taken, and the field is empty again
              if (key) keysTaken.add(key);
            } else if (!showsTyped(s.value, value)) {
              faults.push(`${what}: stored as "${JSON.stringify(s.value).slice(1, -1)}" without a mark`);
            } else {
              taken++;
              if (key) keysTaken.add(key);
            }
          });
          for (const r of refusals)
            if (r.key && !ruled && !keysTaken.has(r.key) && before.get(r.key) !== after.get(r.key))
              faults.push(`${r.what}: refused, but its element ${r.key} changed: ${before.get(r.key)} -> ${after.get(r.key)}`);
          if (refusals.length && !/"/.test(told)) faults.push(`${id} "${value}": the panel does not name the typed text`);
          before = after;
          // The page may have changed its fields with this value.
          list = (await typedFields(page)).filter((f) => mine.some((m) => m.name === f.name && m.nth === f.nth));
        }
      }
      assert.ok(queue.length > 5, `${queue.length} pages reached`);
      await waitForPage(page, await page.inputValue('input[name=cur_page]'));
      if (!await page.$(h.tool('pool_pbx_send'))) await h.jump(page, start);
      // Sent, the PBX holds what the pool meant, and what no field took
      // holds what it held.
      await sendAndReadBack(page, srv, {}, [/./]);
      const pbxAfter = await pbxElements(srv);
      const poolAfter = await poolElements(page, srv);
      for (const [k, hex] of pbxBefore)
        if (poolAfter.get(k) === poolBefore.get(k) && pbxAfter.get(k) !== hex)
          faults.push(`the PBX's ${k} changed though the pool did not: ${hex} -> ${pbxAfter.get(k)}`);
      console.log(`sweep ${fixture}: ${queue.length} pages, ${fields} fields, ${values.length} values each: ` +
                  `${taken} taken as typed, ${refused} refused`);
      assert.deepStrictEqual(faults, [], `${faults.length} values changed or lost without a word:\n${faults.join('\n')}`);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
