// Diversions and caller-dependent actions in Chromium on /nvcfg against the
// simulated PBX playing the modular fixture PBX: a diversion is added,
// opened, given a source and an extension destination (the destination
// editor follows its type) and sent, and the PBX holds its 30 bytes; a
// caller-dependent action goes from "new" to a diverted number and is
// sent; a user with the right "pd" for extension 11 sees only his own
// diversions.
'use strict';

const { fillLogin, pbxsim: sim, backFromJob } = require('../rig');

const hexOf = (bytes) => Buffer.from(bytes).toString('hex');
const simHex = async (srv, command) => (await sim(srv, command)).replace(/[^0-9a-f]/gi, '').toLowerCase();
const tool = (name) => `input[name=${name}] + button`;
const curPage = (page) => page.inputValue('input[name=cur_page]');

// Runs the action, which submits the form, and waits for the new page.
async function navigate(page, action) {
  await Promise.all([page.waitForNavigation(), action()]);
  await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
}

// A jump to a page of the tree; a select whose change submits the form; a
// tool button; a plain post.
const jump = (page, id) => navigate(page, () => page.evaluate((t) => do_submit_jump(t), id));
const choose = (page, name, value) => navigate(page, () => page.selectOption(`select[name=${name}]`, value));
const press = (page, name) => navigate(page, () => page.click(tool(name)));
const submit = (page) => navigate(page, () => page.evaluate(() => do_submit('vo_none', '1')));

// Logs in through /nvcfg's redirect.
async function open(browser, rig, user, password) {
  const page = await rig.newPage(browser);
  await page.goto(`${rig.srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, user, password);
  return page;
}

module.exports = [
  {
    name: 'a new diversion is opened, its destination editor follows the type, and it reaches the PBX',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_div_ext');
      assert.strictEqual(await curPage(page), 'profi_div_ext');
      // Nothing of a cell reaches into its neighbour (the "From" box ended
      // 4 px and more inside "To").
      const beyond = await page.evaluate(() => {
        const out = [];
        for (const td of document.querySelectorAll('td')) {
          const r = td.getBoundingClientRect();
          for (const e of td.querySelectorAll('*')) {
            const q = e.getBoundingClientRect();
            if (q.width > 0 && (q.right > r.right + 0.5 || q.left < r.left - 0.5))
              out.push(`${e.tagName}.${e.className} ${Math.round(q.left)}-${Math.round(q.right)} in ${Math.round(r.left)}-${Math.round(r.right)}`);
          }
        }
        return out;
      });
      assert.deepStrictEqual(beyond, [], 'elements beyond their cells');
      assert.strictEqual(await page.$('select[name=cfg_53_0_1_1]'), null, 'a closed record shows no mode select');
      await press(page, 'div_ext_add');
      const p = 'cfg_53_0_4_';
      await page.waitForSelector(`select[name=${p}3]`);
      assert.ok(await page.$(`input[name=${p}6]`), 'a new diversion goes to a number');
      await choose(page, `${p}2`, '0');
      assert.strictEqual(await page.$(`input[name=${p}6]`), null, 'no number edit for an extension destination');
      await page.fill(`input[name=${p}4]`, '11');
      await page.fill(`input[name=${p}7]`, '12');
      await page.selectOption(`select[name=${p}1]`, '2');
      await submit(page);
      await Promise.all([page.waitForNavigation(), page.click(`#cb_${p}0`)]);
      await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
      assert.strictEqual(await page.inputValue(`input[name=${p}0]`), '1', 'active');
      // The source kind list offers what the PBX's lines allow; another
      // kind clears the destination and makes it a number, and a diversion
      // without a destination is no longer active until it is ticked again.
      const kinds = await page.$$eval(`select[name=${p}3] option`, (os) => os.map((o) => o.value));
      if (kinds.includes('1024')) {
        await choose(page, `${p}3`, '1024');
        assert.ok(await page.$(`input[name=${p}6]`), 'the destination editor follows the source kind');
        await choose(page, `${p}3`, '2048');
        assert.strictEqual(await page.inputValue(`input[name=${p}0]`), '0', 'no destination, not active');
        await choose(page, `${p}2`, '0');
        await page.fill(`input[name=${p}4]`, '11');
        await page.fill(`input[name=${p}7]`, '12');
        await submit(page);
        await Promise.all([page.waitForNavigation(), page.click(`#cb_${p}0`)]);
        await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
        assert.strictEqual(await page.inputValue(`input[name=${p}0]`), '1', 'active again');
      }
      await rig.sendAndReadBack(page, srv);
      const want = [1, 2, 0x02, 0x88, 0, 0, 0x31, 0x31].concat(new Array(22).fill(0));
      const hex = await simHex(srv, 'get 53 0 4');
      assert.ok(hex.startsWith(hexOf(want)), hex);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a caller-dependent action goes from new to a diverted number and is sent',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_vxp');
      await press(page, 'vxp_add');
      const p = 'cfg_65_0_2_';
      await page.waitForSelector(`select[name=${p}0]`);
      await page.fill(`input[name=${p}7]`, '32');
      await page.selectOption(`select[name=${p}4]`, '6');
      await choose(page, `${p}0`, '4');
      await choose(page, `${p}1`, '256');
      await page.fill(`input[name=${p}6]`, '0301234');
      await submit(page);
      assert.strictEqual(await page.inputValue(`input[name=${p}6]`), '0301234');
      await rig.sendAndReadBack(page, srv);
      const hex = await simHex(srv, 'get 65 0 2');
      assert.ok(hex.startsWith(hexOf([1, 1, 0x04, 0x01, 0, 0, 6, 0].concat([...Buffer.from('0301234')]))), hex);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a user with the right "pd" sees only his own diversions',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await open(browser, rig, 'diverter', srv.password);
      await backFromJob(page);
      await jump(page, 'personal_diversions');
      assert.strictEqual(await curPage(page), 'personal_diversions');
      const shown = await page.$$eval('input[name^=div_ext_sel_]', (is) => is.map((i) => i.name));
      assert.ok(shown.includes('div_ext_sel_0'), shown.join());
      for (const other of ['div_ext_sel_1', 'div_ext_sel_2'])
        assert.ok(!shown.includes(other), `${other} is not his`);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
