// Helpers of the /nvcfg browser cases against the simulated PBX: its
// control socket, the way back from a job, the administrator's first read,
// and a system telephone set up on the modular fixture PBX.
'use strict';

const net = require('net');
const path = require('path');
const { fillLogin } = require('../rig');

// One command to the simulated PBX's control socket; its reply without "ok".
function sim(srv, command) {
  return new Promise((resolve, reject) => {
    const s = net.createConnection(path.join(srv.folder, 'pbxsim.ctl'));
    let out = '';
    s.setTimeout(10000, () => s.destroy(new Error('control socket timed out')));
    s.on('connect', () => s.write(command + '\n'));
    s.on('data', (d) => {
      out += d.toString('latin1');
      if (/(^|\n)(ok|error[^\n]*)\n$/.test(out)) { s.end(); resolve(out.replace(/\n?ok\n$/, '')); }
    });
    s.on('error', reject);
  });
}

// The bytes of a pbxsim "get" answer as one hexadecimal text.
const simHex = async (srv, command) => (await sim(srv, command)).replace(/\s/g, '');

// Waits until the browser is back at /nvcfg after a job, on a loaded page.
async function backFromJob(page) {
  await page.waitForURL(/\/job/, { timeout: 15000 }).catch(() => {});
  await page.waitForURL(/\/nvcfg/, { timeout: 30000 });
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

const tool = (name) => `input[name=${name}] + button`;
const curPage = (page) => page.inputValue('input[name=cur_page]');
const sid = (page) => /NVSID=(\d{32})/.exec(page.url())[1];

// Logs in through /nvcfg's redirect; the page shows /nvcfg with a session.
async function open(browser, rig, user, password) {
  const page = await rig.newPage(browser);
  if (process.env.NV_DEBUG_404) page.on('response', (r) => { if (r.status() === 404) console.log('404', r.url()); });
  await page.goto(`${rig.srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, user, password);
  return page;
}

// An administrator's session that has read the configuration of the PBX.
async function readAsAdmin(browser, rig, srv) {
  const page = await open(browser, rig, srv.user, srv.password);
  await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
  await page.click(tool('pool_pbx_recv'));
  await page.waitForSelector(tool('pool_load_force'));
  await page.click(tool('pool_load_force'));
  await backFromJob(page);
  return page;
}

// Goes to a page through the menu's jump and waits for it.
async function jump(page, name) {
  await page.evaluate((n) => do_submit_jump(n), name);
  await page.waitForFunction((n) => document.forms.mainform && document.forms.mainform.cur_page.value === n, name);
}

// A post of the page as it stands (the toolkit's plain submit).
async function post(page) {
  await Promise.all([page.waitForNavigation(), page.evaluate(() => do_submit('vo_none', '1'))]);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// A click that posts the page; waits for the new page.
async function clickAndLoad(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// A click on a list entry of a one-row list selection (an anchor that
// posts the field with the value).
const pick = (page, field, value) => clickAndLoad(page, `a[href="javascript:do_submit('${field}',${value})"]`);

// The modular fixture PBX has no system telephone: the hardware page is
// unlocked, slot 1 takes module 60720 with its first bus internal (an Up0
// port: ports 4 and 5), and port 4 gets extension 25 and the type KT 33.
async function systelOnModular(page) {
  await jump(page, 'profi_hardware');
  await clickAndLoad(page, tool('hw_edit'));
  await page.waitForSelector('select[name=cfg_wt_1_0_1]:not([disabled])');
  await page.selectOption('select[name=cfg_wt_1_0_1]', '60720');
  await post(page);
  await pick(page, 'cfg_wt_1_0_2', 1);
  await jump(page, 'profi_phone_ports_systel');
  await page.fill('input[name=cfg_wt_1_0_1]', '25');
  await page.selectOption('select[name=cfg_wt_1_0_21]', '5');
  await post(page);
}

module.exports = { sim, simHex, backFromJob, tool, curPage, sid, open, readAsAdmin, jump, post, clickAndLoad, pick,
                   systelOnModular };
