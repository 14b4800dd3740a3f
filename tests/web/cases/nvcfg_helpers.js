// Helpers of the /nvcfg cases against the simulated PBX: a command to its
// control socket, the way back from a job, the tool-bar buttons, an
// administrator's session on the configuration read from the PBX.
'use strict';

const net = require('net');
const path = require('path');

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

// Waits until the browser is back at /nvcfg after a job, on a loaded page.
async function backFromJob(page) {
  await page.waitForURL(/\/job/, { timeout: 15000 }).catch(() => {});
  await page.waitForURL(/\/nvcfg/, { timeout: 30000 });
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// The button of a tool-bar entry.
const tool = (name) => `input[name=${name}] + button`;

// Logs in at /nvcfg as the fixture's administrator and reads the PBX's
// configuration into the session's pool (replacing the one loaded).
async function readAsAdmin(browser, rig, srv) {
  rig.srv = srv;
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await rig.fillLogin(page, srv.user, srv.password);
  await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
  await page.click(tool('pool_pbx_recv'));
  await page.waitForSelector(tool('pool_load_force'));
  await page.click(tool('pool_load_force'));
  await backFromJob(page);
  return page;
}

module.exports = { sim, backFromJob, tool, readAsAdmin };
