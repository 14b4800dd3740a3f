// The number plan in Chromium on /nvcfg against the simulated PBX playing
// the modular fixture PBX: a range typed beside a name asks first, naming
// the extensions it would number; keeping the numbers leaves the session's
// pool as it was, renumbering numbers four extensions; a number that
// collides is marked, and the send reaches the PBX. The case runs in the
// server's language (English, and German with "-l de"); the question and
// the refusal are pictured in artefacts/ (NV_WEB_ARTEFACTS).
'use strict';

const fs = require('fs');
const path = require('path');
const { pbxsim: sim, backFromJob, sessionPool } = require('../rig');
const h = require('./nvcfg_helpers');

const tool = (name) => `input[name=${name}] + button`;
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
const lang = process.env.NV_WEB_LANG || 'en';

// The question's text, the message panel's, and per slot its number and
// name fields as shown, with the number field's label and mark.
const shown = (page, slots) => page.evaluate((list) => ({
  question: document.querySelector('[name=np_renumber]') ? document.body.innerText : '',
  told: Array.from(document.querySelectorAll('.errorlog .error')).map((e) => e.textContent).join(' | '),
  slots: list.map((k) => {
    const n = document.forms.mainform[`cfg_15_1_${k}`];
    return { number: n.value, label: n.getAttribute('aria-label'), marked: n.className === 'inputelementerror',
             name: document.forms.mainform[`cfg_15_0_${k}`].value };
  }),
}), slots);

// Module 15 of a pool as lines "module element index=bytes", but the name
// of slot 30 (typed beside the range, stored as any name is).
const module15 = (pool) => [...pool].filter(([k]) => k.startsWith('15 ') && k !== '15 0 30').map(([k, v]) => `${k}=${v}`);

async function picture(page, srv, name) {
  const dir = process.env.NV_WEB_ARTEFACTS || path.join(srv.folder, '..', 'artefacts');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `numbering_${name}_${lang}.png`), fullPage: true });
}

module.exports = [
  {
    name: `a range asks first, naming the extensions; kept, nothing changes; renumbered, it is sent (${lang})`,
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await page.setViewportSize({ width: 1280, height: 800 });
      const sid = h.sid(page);

      await page.evaluate(() => do_submit_jump('profi_number_plan'));
      await page.waitForSelector('input[name=cfg_15_1_30]');
      const slots = [30, 31, 32, 33];
      const before = (await shown(page, slots)).slots;
      const poolBefore = module15(await sessionPool(srv, sid));
      const typeRange = async () => {
        await page.fill('input[name=cfg_15_1_30]', '20-23');
        await page.fill('input[name=cfg_15_0_30]', 'Office');
        await h.post(page);
      };

      // Asked: every extension the range numbers is named with its number
      // and name now and the number and name it would get; nothing moved.
      await typeRange();
      let now = await shown(page, slots);
      for (let k = 0; k < 4; k++) {
        const line = now.question.split('\n').find((l) => l.includes(` ${before[k].number} `) && l.includes(` ${20 + k} `) &&
                                                         l.includes(`"Office ${20 + k}"`));
        assert.ok(line, `the question names slot ${30 + k} (${before[k].number}) and its new number:\n${now.question}`);
      }
      const next = (await shown(page, [34])).slots[0].number;
      assert.ok(!now.question.split('\n').some((l) => l.includes(` ${next} `) && l.includes('"Office')),
                'only the slots the range numbers');
      assert.deepStrictEqual(now.slots.map((s) => s.number), before.map((s) => s.number));
      assert.ok(now.slots[0].marked, 'the range field is marked');
      assert.ok(now.slots[0].label && now.told.includes(`"${now.slots[0].label}": "20-23"`),
                `the message names the field and the typed range: ${now.told}`);
      await picture(page, srv, 'question');

      // Kept: the session's pool holds module 15 as it did (but the name
      // typed for the range's own extension), and the question is gone.
      await h.clickAndLoad(page, tool('np_keep'));
      now = await shown(page, slots);
      assert.strictEqual(now.question, '');
      assert.deepStrictEqual(now.slots.map((s) => s.number), before.map((s) => s.number));
      assert.deepStrictEqual(now.slots.slice(1).map((s) => s.name), before.slice(1).map((s) => s.name));
      assert.deepStrictEqual(module15(await sessionPool(srv, sid)), poolBefore);

      // Renumbered: slot 41 takes a number the range gives slot 33 too.
      await page.fill('input[name=cfg_15_1_41]', '23');
      await typeRange();
      await h.clickAndLoad(page, tool('np_renumber'));
      now = await shown(page, slots);
      for (let k = 0; k < 4; k++)
        assert.deepStrictEqual([now.slots[k].number, now.slots[k].name], [String(20 + k), `Office ${20 + k}`]);
      assert.strictEqual(await page.getAttribute('input[name=cfg_15_1_41]', 'class'), 'inputelementerror',
                         'the later of two equal numbers is marked');
      assert.strictEqual(await page.$eval('input[name=cfg_15_1_41]', (e) => getComputedStyle(e).borderTopColor),
                         'rgb(180, 35, 24)', 'the mark shows: the field has the red border');

      // A refusal names the field by its label.
      await page.fill('input[name=cfg_15_1_35]', '12ab');
      await h.post(page);
      now = await shown(page, [35]);
      assert.ok(now.slots[0].marked && now.told.includes(`"${now.slots[0].label}": "12ab"`), now.told);
      await picture(page, srv, 'refusal');

      await page.click(tool('pool_pbx_send'));
      await backFromJob(page);
      const hex = await sim(srv, 'get 15 1 31');
      assert.ok(hex.replace(/\s/g, '').startsWith(hexOf('21')), hex);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'without "variant:mini" there is no /miniset',
    run: async ({ srv, assert, rig }) => {
      assert.strictEqual((await rig.request(srv, 'GET', '/miniset')).status, 404);
    },
  },
];
