// Helpers of the phone-book cases on /nvcfg: the tool buttons, an element
// of the simulated PBX as hex digits, the menu jump to a page.
'use strict';

const { pbxsim, jump } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
// An element of the simulated PBX as hex digits (no blanks).
const simHex = async (srv, where) => (await pbxsim(srv, `get ${where}`)).replace(/[^0-9a-fA-F]/g, '').toLowerCase();
module.exports = { tool, hexOf, simHex, jump };
