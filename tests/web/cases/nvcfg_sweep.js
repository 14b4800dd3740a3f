// Every typed field of every page an administrator reaches on /nvcfg, in
// Chromium against the simulated PBX playing one fixture PBX (the case file
// runs once per fixture): each malformed value of the table below is put
// into every field of a page at once and the page is posted through its
// form. Per field and value, either the field is marked, the message panel
// names the field (by its label) and the typed text, and the pool's element
// of the field keeps its bytes (unless a rule the message tells changed
// it), or the field shows back
// exactly what was typed ("-", none, may show empty; a secret field and a
// new entry's field, which empties itself, changed the pool). At the end
// the pool is sent: the PBX holds what the pool meant, and every element the
// pool did not change holds the bytes it held before. The closing line
// counts the fields swept and the values taken and refused. The date
// fields, whose typing goes through their calendar's script, have their
// rows in the refusal cases.
'use strict';

const { pbxElements, poolElements, sendAndReadBack, sessionPool, waitForPage } = require('../rig');
const h = require('./nvcfg_helpers');

const fixture = process.env.NV_WEB_FIXTURE || 'modular_pbx';

// The malformed values, by the kind of field they aim at: letters in a
// number, out of range, the "-" rule, a negative number, minutes and seconds
// in a field of seconds, a short address, letters beyond Latin-9 in a
// Latin-9 text, a control character.
const values = ['12ab', '99999999999', '-', '1-2', '-5', '1:30', '1.2.3', 'Zürich Łódź Ω', 'a\u0001b'];

// The page the browser shows, read in one round trip: its name; the pages
// of the session's menus and links (its jumps "goto_<page>" and
// "do_submit_jump"), from its HTML as the browser serializes it; and its
// typed fields: name, place among the fields of that name, and whether it
// is a secret (a password input).
function shownPage() {
  const html = (document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') +
               document.documentElement.outerHTML;
  const jumps = new Set();
  for (const m of html.matchAll(/do_submit(?:_jump\(|\()(?:'|&#39;|\\')(?:goto_)?([A-Za-z0-9_]+)/g))
    if (m[0].includes('jump') || m[0].includes('goto_')) jumps.add(m[1]);
  return { at: document.forms.mainform?.cur_page?.value, jumps: [...jumps], fields: typedFields() };
}

// The typed fields of the shown page (run in the page).
function typedFields() {
  const seen = {};
  const out = [];
  for (const e of document.querySelectorAll('form[name=mainform] input[type=text], form[name=mainform] input[type=password], form[name=mainform] textarea')) {
    if (!e.name || /_[dt]_inp$/.test(e.name)) continue;
    const nth = seen[e.name] = (seen[e.name] ?? -1) + 1;
    if (e.disabled || e.readOnly || e.offsetParent === null) continue;
    out.push({ name: e.name, nth, secret: e.type === 'password' || e.value === '****' });
  }
  return out;
}

// The functions above, defined in every page the browser loads (as
// "nvSweep"), so that one round trip reads what they find.
const pageScript = `window.nvSweep = (() => {\n${typedFields}\n${shownPage}\nreturn { typedFields, shownPage };\n})();`;

// Puts the value into every field named (as typing leaves it, without the
// events that send a field by ajax) and posts the page through its form,
// in one round trip; waits for the page the post brings. Returns the
// session's pool after the post: the server has taken the post and built
// its page before it sends the page's header, so the pool is read while
// the browser still loads the page (after a redirect, once the page has
// loaded).
async function postAll(page, srv, sid, fields, value) {
  const loaded = page.waitForNavigation();
  const answered = page.waitForResponse((r) => r.request().isNavigationRequest() && r.frame() === page.mainFrame());
  const pool = answered.then(async (r) => {
    if (r.status() >= 300 && r.status() < 400) await loaded;
    return sessionPool(srv, sid);
  });
  const [, after] = await Promise.all([loaded, pool, page.evaluate(([list, v]) => {
    for (const f of list) {
      const e = document.getElementsByName(f.name)[f.nth];
      if (e) e.value = v;
    }
    do_submit('vo_none', '1');
  }, [fields, value])]);
  return after;
}

// After the post, in one round trip: the page shown, per field its shown
// text, whether it is marked and its label (by which the messages name it),
// the texts of the message panel, and the
// page's typed fields now (the page may have changed them with the value).
// Null on a page without the form.
const postedState = (page, fields) => page.evaluate((list) => {
  if (!document.forms.mainform?.cur_page) return null;
  return {
    at: document.forms.mainform.cur_page.value,
    states: list.map((f) => {
      const e = document.getElementsByName(f.name)[f.nth];
      return e ? { value: e.value, marked: /inputelementerror|invalid/.test(e.className),
                   label: e.getAttribute('aria-label') } : null;
    }),
    told: Array.from(document.querySelectorAll('.errorlog .error')).map((e) => e.textContent).join(' | '),
    fields: nvSweep.typedFields(),
  };
}, fields);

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
      // The page's functions in every page from now on, and in this one.
      await page.addInitScript(pageScript);
      await page.evaluate(pageScript);
      const sid = h.sid(page);
      const pbxBefore = await pbxElements(srv);
      const poolBefore = await poolElements(page, srv);
      const start = await page.inputValue('input[name=cur_page]');
      await h.expandMenus(page);
      const queue = [start];
      const seen = new Set(queue);
      const faults = [];
      let fields = 0, refused = 0, taken = 0;
      for (let i = 0; i < queue.length; i++) {
        const id = queue[i];
        if (i > 0) {
          await Promise.all([page.waitForNavigation(), page.evaluate((n) => do_submit_jump(n), id)]);
          await page.waitForFunction(() => document.readyState === 'complete' && !!document.forms.mainform?.cur_page);
        }
        const { at, jumps, fields: mine } = await page.evaluate(() => nvSweep.shownPage());
        for (const next of jumps) if (!seen.has(next)) { seen.add(next); queue.push(next); }
        if (at !== id) continue;  // not offered here
        fields += mine.length;
        let list = mine;
        let before = mine.length ? await sessionPool(srv, sid) : null;
        for (const value of values) {
          if (!list.length) break;
          let after = await postAll(page, srv, sid, list, value);
          // The page as the post left it (a page without the form went on
          // to another: that one is waited for, and the pool read again).
          let state = await postedState(page, list);
          if (!state) {
            await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
            [state, after] = await Promise.all([postedState(page, list), sessionPool(srv, sid)]);
          }
          const { at: shown, states, told } = state;
          if (shown !== id) break;  // the page went elsewhere: its fields are done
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
              // The message names the field by its label, unless a rule
              // marked it beside the field it names.
              else if (!s.label) faults.push(`${what}: marked, but the field has no label for the message to name`);
              else if (!ruled && !told.includes(`"${s.label}"`))
                faults.push(`${what}: marked, but the message panel does not name the field "${s.label}": ${told}`);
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
          list = state.fields.filter((f) => mine.some((m) => m.name === f.name && m.nth === f.nth));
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
