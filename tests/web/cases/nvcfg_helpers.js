// Helpers of the /nvcfg cases against the simulated PBX: its control
// socket, the login through /nvcfg's redirect, the way back from a job,
// the tool buttons, reading the PBX as an administrator.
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

// An element of the simulated PBX as hex digits (no blanks).
async function simHex(srv, where) {
  return (await sim(srv, `get ${where}`)).replace(/[^0-9a-fA-F]/g, '').toLowerCase();
}

// Logs in through /nvcfg's redirect; the page shows /nvcfg with a session.
async function open(browser, rig, user, password) {
  const page = await rig.newPage(browser);
  if (process.env.NV_DEBUG_404) page.on('response', (r) => { if (r.status() === 404) console.log('404', r.url()); });
  await page.goto(`${rig.srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, user, password);
  return page;
}

// Waits until the browser is back at /nvcfg after a job, on a loaded page.
async function backFromJob(page) {
  await page.waitForURL(/\/job/, { timeout: 15000 }).catch(() => {});
  await page.waitForURL(/\/nvcfg/, { timeout: 30000 });
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

const curPage = (page) => page.inputValue('input[name=cur_page]');
const tool = (name) => `input[name=${name}] + button`;
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');

// An administrator's page with the PBX's configuration read.
async function readAsAdmin(browser, rig, srv) {
  rig.srv = srv;
  const page = await open(browser, rig, srv.user, srv.password);
  await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
  await page.click(tool('pool_pbx_recv'));
  await page.waitForSelector(tool('pool_load_force'));
  await page.click(tool('pool_load_force'));
  await backFromJob(page);
  return page;
}

// Shows a configuration page by its menu jump.
async function jump(page, id) {
  await page.evaluate((p) => do_submit_jump(p), id);
  await page.waitForFunction((p) => document.forms.mainform.cur_page.value === p, id);
}

module.exports = { sim, simHex, open, backFromJob, curPage, tool, hexOf, readAsAdmin, jump };
