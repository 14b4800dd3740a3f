// What an administrator and a personal user reach on /nvcfg in Chromium
// against the simulated PBX playing the modular fixture PBX: the help box
// and the "?" tool's topic, the guided set-up, the personal menu on a
// loaded pool, messages for refused values, file names with umlauts and
// letters Latin-9 lacks, names too long, the
// upload limit, the network pages without a network slot. Screenshots at
// 1280x800 of the top page, the keys, the phone book, LCR and the
// diversions go to the artefact folder (NV_WEB_ARTEFACTS).
'use strict';

const fs = require('fs');
const path = require('path');
const { waitForPage } = require('../rig');
const h = require('./nvcfg_helpers');

const VIEWPORT = { width: 1280, height: 800 };
const panel = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.error')).map((e) => e.textContent).join(' | '));

function artefacts(srv) {
  const dir = process.env.NV_WEB_ARTEFACTS || path.join(srv.folder, '..', 'artefacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// An administrator's session at 1280x800 that has read the configuration.
async function admin(browser, rig, srv) {
  rig.srv = srv;
  const page = await rig.nvcfgReadAsAdmin({ newPage: (b) => rig.newPage(b, { viewport: VIEWPORT }) }, browser, srv);
  page.on('dialog', (d) => d.accept());
  return page;
}

// Waits until the page's content is at most the window's width.
const fitsWidth = (page) => page.waitForFunction((w) => document.documentElement.scrollWidth <= w, VIEWPORT.width,
                                                 { timeout: 5000 });

module.exports = [
  {
    name: 'the help box opens its text, "?" opens the page\'s own topic, the guided set-up steps on',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await admin(browser, rig, srv);
      // The top page's guide opens the first step with its help.
      await h.clickAndLoad(page, h.tool('navigator'));
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'profi_hardware');
      await page.waitForSelector('.helpbox >> text=Choose the module of each slot');
      await page.waitForSelector('.helpbox >> text=/Step 1 of \\d+/');
      const next = page.locator('.helpbox .pagejump button').last();
      await Promise.all([page.waitForNavigation(), next.click()]);
      await page.waitForSelector('.helpbox >> text=/Step 2 of \\d+/');
      assert.notStrictEqual(await page.inputValue('input[name=cur_page]'), 'profi_hardware');

      // The help box's button closes and opens it (by ajax).
      await h.jump(page, 'profi_clip_no_screening_numbers');
      const help = h.tool('help');
      const text = '.helpbox >> text=Numbers that extensions may send';
      if (await page.$(text)) {
        await page.click(help);
        await page.waitForSelector(text, { state: 'detached' });
      }
      await page.click(help);
      await page.waitForSelector(text);

      // "?" opens the glossary on the page's topic, not on the contents.
      const [popup] = await Promise.all([page.waitForEvent('popup'),
                                         page.click('.title_menubar button[onclick*=open_glossary_window]')]);
      await popup.waitForLoadState('load');
      assert.match(popup.url(), /topic=CLIP%20no%20screening/);
      await popup.waitForSelector('text=Up to ten numbers that extensions may send');
      await popup.close();
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a personal user on a loaded pool finds his pages in the menu',
    run: async ({ srv, browser, assert, rig }) => {
      // An administrator's read leaves the server's own copy loaded; the
      // next login starts on a copy of it.
      const first = await admin(browser, rig, srv);
      await first.context().close();
      const page = await rig.newPage(browser, { viewport: VIEWPORT });
      await page.goto(`${srv.base}/nvcfg`);
      await page.waitForURL(/\/login$/);
      await rig.fillLogin(page, 'diverter', srv.password);
      await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
      await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'top');
      const link = page.locator('.pagemenu >> text=My diversions');
      await Promise.all([page.waitForNavigation(), link.click()]);
      await waitForPage(page, 'personal_diversions');
      await page.screenshot({ path: path.join(artefacts(srv), 'nvcfg_personal_diversions.png') });
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a refused or changed value is marked and the panel says why; the pool holds the rule\'s value',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await admin(browser, rig, srv);
      await h.jump(page, 'profi_other');
      // The ringing time before a diversion: 1 is raised to its least value.
      const ringing = 'input[name=cfg_2_0_0_0]';
      await page.fill(ringing, '1');
      await h.post(page);
      await page.waitForSelector(`${ringing}.inputelementerror`);
      assert.match(await page.inputValue(ringing), /^2 /);
      assert.match(await panel(page), /The least value here is 2/);
      // A plain post after it: the mark and the message are gone.
      await h.post(page);
      await page.waitForSelector(`${ringing}.inputelement`);
      assert.doesNotMatch(await panel(page), /least value/);
      // A name holding characters a name does not take is refused whole,
      // and said so: the field keeps what is stored.
      await h.jump(page, 'profi_clip_no_screening_numbers');
      await page.evaluate(() => do_submit('vtcgl_profi_cns', '1'));
      await page.waitForSelector('input[name=cfg_4_8_1]');
      const stored = await page.inputValue('input[name=cfg_4_8_1]');
      await page.fill('input[name=cfg_4_8_1]', 'Büro {A}');
      await h.post(page);
      await page.waitForSelector('input[name=cfg_4_8_1].inputelementerror');
      assert.strictEqual(await page.inputValue('input[name=cfg_4_8_1]'), stored);
      assert.match(await panel(page), /This field does not take "\{ \}": nothing was stored/);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a file saved as "a b ü" is named in UTF-8 on disk and listed right, "v1..2" is a name, one too long ' +
          'is refused as such, one with letters Latin-9 lacks is listed and loads; a too large upload is refused',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await admin(browser, rig, srv);
      await h.clickAndLoad(page, h.tool('pool_save_as'));
      await page.fill('input[name=fn]', 'a b ü');
      await page.click(h.tool('ok'));
      await h.backFromJob(page);
      const files = fs.readdirSync(path.join(srv.folder, 'files'), { encoding: 'buffer' }).map((b) => b.toString('hex'));
      assert.ok(files.includes(Buffer.from('a b ü.nvf', 'utf8').toString('hex')), files.join());
      await h.clickAndLoad(page, h.tool('pool_load'));
      await page.waitForSelector('text="a b ü.nvf"');
      // The listed file loads.
      await page.click('text="a b ü.nvf"');
      await h.backFromJob(page);
      assert.match(await page.title(), /a b ü\.nvf/);
      // Two dots inside a name name no folder: "v1..2" is saved.
      await h.clickAndLoad(page, h.tool('pool_save_as'));
      await page.fill('input[name=fn]', 'v1..2');
      await page.click(h.tool('ok'));
      await h.backFromJob(page);
      assert.ok(fs.existsSync(path.join(srv.folder, 'files', 'v1..2.nvf')), 'v1..2.nvf is written');
      // A name too long for the files folder is refused as such, before any
      // job starts.
      await h.clickAndLoad(page, h.tool('pool_save_as'));
      await page.evaluate(() => { document.querySelector('input[name=fn]').removeAttribute('maxlength'); });
      await page.fill('input[name=fn]', 'n'.repeat(250));
      await Promise.all([page.waitForNavigation(), page.click(h.tool('ok'))]);
      await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
      assert.match(await panel(page), /The file name is too long: the files folder takes names of at most 250 bytes/);
      assert.ok(!fs.readdirSync(path.join(srv.folder, 'files')).some((f) => f.startsWith('nnnn')), 'nothing written');
      // A file named with letters Latin-9 lacks is listed by its own name
      // and loads.
      const polish = 'Zürich Łódź.nvf';
      fs.copyFileSync(path.join(srv.folder, 'files', 'v1..2.nvf'), path.join(srv.folder, 'files', polish));
      await h.clickAndLoad(page, h.tool('pool_load'));
      await page.waitForSelector(`text="${polish}"`);
      await page.click(`text="${polish}"`);
      await h.backFromJob(page);
      assert.ok(page.url().includes('/nvcfg'), page.url());
      assert.match(await page.title(), /Zürich Łódź\.nvf/);
      // A file larger than any configuration is refused with a message.
      const big = path.join(srv.folder, 'big.nvf');
      fs.writeFileSync(big, Buffer.concat([fs.readFileSync(path.join(srv.folder, 'fixture.nvf')), Buffer.alloc(5 << 20)]));
      await h.clickAndLoad(page, h.tool('pool_load'));
      await page.setInputFiles('input[name=userfile]', big);
      await Promise.all([page.waitForNavigation(), page.click('form[name=upload] input[type=submit]')]);
      await page.waitForSelector('.error >> text=/too large for a configuration/');
      assert.match(await page.title(), /Zürich Łódź\.nvf/, 'the loaded configuration stays');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'names typed with letters Latin-9 lacks are saved as typed: "Ωmega" and "Σmega" are two files; ' +
          'saving onto an existing file asks, kept it stays, replaced it is written',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await admin(browser, rig, srv);
      const files = path.join(srv.folder, 'files');
      const saveAs = async (name) => {
        await h.clickAndLoad(page, h.tool('pool_save_as'));
        await page.fill('input[name=fn]', name);
        await Promise.all([page.waitForNavigation(), page.click(h.tool('ok'))]);
        await page.waitForSelector('form[name=mainform] input[name=cur_page], .progress', { state: 'attached' });
      };
      for (const name of ['Ωmega', 'Σmega', 'Zürich Łódź']) {
        await saveAs(name);
        await h.backFromJob(page);
        assert.ok(fs.existsSync(path.join(files, `${name}.nvf`)), `${name}.nvf is written: ${fs.readdirSync(files).join()}`);
      }
      assert.ok(!fs.readdirSync(files).some((f) => f.includes('?')), 'no name holds "?"');
      // Both are listed under their own names and each loads its own file.
      await h.clickAndLoad(page, h.tool('pool_load'));
      for (const name of ['Ωmega.nvf', 'Σmega.nvf']) await page.waitForSelector(`text="${name}"`);
      // Onto an existing file: asked, nothing written until the answer.
      const omega = path.join(files, 'Ωmega.nvf');
      fs.writeFileSync(omega, 'kept');
      await saveAs('Ωmega');
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'page_pool_save_as');
      assert.match(await page.textContent('body'), /The file "Ωmega\.nvf" exists\. Replace it with this configuration\?/);
      assert.strictEqual(await page.inputValue('input[name=fn]'), 'Ωmega', 'the field shows the name as typed');
      await h.clickAndLoad(page, h.tool('save_keep'));
      assert.strictEqual(fs.readFileSync(omega, 'latin1'), 'kept', 'kept, the file is as it was');
      assert.ok(!await page.$(h.tool('save_replace')), 'the question is gone');
      // Asked again, replaced: the file holds the configuration.
      await page.click(h.tool('ok'));
      await page.waitForSelector(h.tool('save_replace'));
      await page.click(h.tool('save_replace'));
      await h.backFromJob(page);
      assert.notStrictEqual(fs.readFileSync(omega, 'latin1'), 'kept', 'replaced');
      assert.match(await page.title(), /Ωmega\.nvf/);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'no network page without a network slot; screenshots of top, keys, phone book, LCR and diversions',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await admin(browser, rig, srv);
      const shot = (name) => page.screenshot({ path: path.join(artefacts(srv), `${name}.png`) });
      // Every group of the menu open: its entries post "goto_<page>".
      await page.click('input[name=profi_sidebar_showall] + button');
      await page.waitForFunction(() => document.querySelectorAll('.pagemenu input[name^=goto_]').length > 20);
      const menu = await page.$$eval('.pagemenu input[name^=goto_]', (l) => l.map((i) => i.name));
      assert.ok(menu.includes('goto_profi_lcr'), menu.join());
      for (const p of ['network_lan', 'network_wan', 'network_sip'])
        assert.ok(!menu.includes(`goto_${p}`), `${p} is not offered`);
      await shot('nvcfg_top');
      await h.systelOnModular(page);
      await h.jump(page, 'profi_systel_keys');
      const owner = 'select[name=key_profi_systel_keys_0_phonesel]';
      await Promise.all([page.waitForNavigation(), page.selectOption(owner, '8')]);
      await h.clickAndLoad(page, h.tool('pkey_40_0_8_0'));
      await page.waitForSelector(h.tool('key_color_0_3'));
      const colour = await page.$eval(h.tool('key_color_0_3'), (b) => b.innerHTML);
      assert.ok(!colour.includes('&amp;'), colour);
      await fitsWidth(page);
      await shot('nvcfg_keys');
      for (const [name, file] of [['profi_phonebook', 'nvcfg_phonebook'], ['profi_lcr', 'nvcfg_lcr'],
                                  ['profi_div_ext', 'nvcfg_diversions']]) {
        await h.jump(page, name);
        await shot(file);
      }
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
