// Helpers of the browser cases on /nvcfg against the simulated PBX.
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

// Logs in through /nvcfg's redirect.
async function open(browser, rig, user, password) {
  const page = await rig.newPage(browser);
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

// An administrator's session with the PBX's configuration read.
async function readAsAdmin(browser, rig, srv) {
  const page = await open(browser, rig, srv.user, srv.password);
  await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
  await page.click(tool('pool_pbx_recv'));
  await page.waitForSelector(tool('pool_load_force'));
  await page.click(tool('pool_load_force'));
  await backFromJob(page);
  return page;
}

// A jump to a page of the tree, waiting for the new page.
async function jump(page, id) {
  await Promise.all([page.waitForNavigation(), page.evaluate((t) => do_submit_jump(t), id)]);
  await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
}

const tool = (name) => `input[name=${name}] + button`;
const curPage = (page) => page.inputValue('input[name=cur_page]');

module.exports = { sim, open, backFromJob, readAsAdmin, jump, tool, curPage };
