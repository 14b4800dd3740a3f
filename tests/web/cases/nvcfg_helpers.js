// Helpers of the /nvcfg browser cases against the simulated PBX (beside
// the rig's control socket, way back from a job and first read): page
// jumps, posts and clicks, and a system telephone with key levels on the
// modular fixture PBX.
'use strict';

const rig = require('../rig');

const { pbxsim: sim, backFromJob, jump } = rig;

// The bytes of a pbxsim "get" answer as one hexadecimal text.
const simHex = async (srv, command) => (await sim(srv, command)).replace(/\s/g, '');

const tool = (name) => `input[name=${name}] + button`;
const sid = (page) => /NVSID=(\d{32})/.exec(page.url())[1];

// An administrator's session that has read the configuration of the PBX.
const readAsAdmin = (browser, rigOfCase, srv) => rig.nvcfgReadAsAdmin(rigOfCase, browser, srv);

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

// The modular fixture PBX's system telephone is an analogue one with six
// keys (port 1); slot 1's internal S0 buses carry Up0 ports with numbers
// but no telephone. Port 8 (bus 2, extension 11) gets the type KT 33.
async function systelOnModular(page) {
  await jump(page, 'profi_phone_ports_systel');
  await page.selectOption('select[name=cfg_wt_1_0_21]', '5');
  await post(page);
}

// An administrator's session on the modular fixture PBX with that system
// telephone.
async function adminWithSystel(browser, rigOfCase, srv) {
  rigOfCase.srv = srv;
  const page = await readAsAdmin(browser, rigOfCase, srv);
  await systelOnModular(page);
  return page;
}

// Opens every group of the page's menus ("show all"; the menu keeps that
// state for the session).
async function expandMenus(page) {
  const shows = await page.evaluate(() => [...document.querySelectorAll('[onclick*="_showall\'"]')]
    .map((e) => /do_submit_ajax_form\('([A-Za-z0-9_]+_showall)'/.exec(e.getAttribute('onclick'))?.[1]).filter(Boolean));
  for (const name of new Set(shows)) {
    await page.evaluate((n) => do_submit_ajax_form(n, '1', 1, 1), name);
    await page.waitForFunction(() => /do_submit(_jump\(|\('goto_)/.test(document.body.innerHTML));
  }
}

module.exports = { sim, simHex, backFromJob, tool, sid, readAsAdmin, jump, post, clickAndLoad, pick, systelOnModular,
                   adminWithSystel, expandMenus };
