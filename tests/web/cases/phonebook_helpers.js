// Helpers of the phone-book cases on /nvcfg: the tool buttons, an element
// of the simulated PBX as hex digits, the menu jump to a page.
'use strict';

const { pbxsim } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
// An element of the simulated PBX as hex digits (no blanks).
const simHex = async (srv, where) => (await pbxsim(srv, `get ${where}`)).replace(/[^0-9a-fA-F]/g, '').toLowerCase();
// Shows a configuration page by its menu jump.
async function jump(page, id) {
  await page.evaluate((p) => do_submit_jump(p), id);
  await page.waitForFunction((p) => document.readyState === 'complete' && document.forms.mainform?.cur_page?.value === p, id);
}

module.exports = { tool, hexOf, simHex, jump };
