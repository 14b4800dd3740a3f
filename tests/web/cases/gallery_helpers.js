// Helpers of the gallery cases: the page in the browser and a plain
// session on it.
'use strict';

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };

async function galleryPage(rig, browser, srv) {
  const page = await rig.newPage(browser);
  const sid = await rig.login(page, srv);
  await Promise.all([page.waitForNavigation(), page.click('#link_gallery')]);
  await page.waitForSelector('#link_posted', { state: 'attached' });
  return { page, sid };
}

const submit = (page, selector) => Promise.all([page.waitForNavigation(), page.click(selector)]);

// The shown row names of the visual table.
const tableRows = (page) => page.$$eval('input[name^="vt_"]', (l) => l.map((e) => e.name).filter((n) => /^vt_\d+_1$/.test(n)));

// A plain session on the gallery page: { post(fields) -> html }.
async function httpGallery(rig, srv) {
  const { sid, html } = await rig.loginHttp(srv);
  const url = `/uitest?NVSID=${sid}`;
  let body = html;
  const post = async (fields) => {
    const r = await rig.request(srv, 'POST', url, rig.formEncode(Object.assign({
      post_cookie: rig.hiddenValue(body, 'post_cookie'), cur_page: rig.hiddenValue(body, 'cur_page') }, fields)), form);
    body = r.body;
    return body;
  };
  await post({ jump_page: 'gallery' });
  return { post, sid, url };
}

module.exports = { galleryPage, submit, tableRows, httpGallery };
