// Browser side of the server's pages: form submission, scroll position,
// value encoding for posts and the request object of the ajax updates.
// Pages are ISO-8859-15; values are posted as the Latin-9 bytes the server
// decodes.

// Unicode code points of the eight Latin-9 characters that differ from
// Latin-1, with their bytes.
var nv_latin9 = { 0x20ac: 0xa4, 0x160: 0xa6, 0x161: 0xa8, 0x17d: 0xb4, 0x17e: 0xb8, 0x152: 0xbc, 0x153: 0xbd, 0x178: 0xbe };
// The Latin-1 characters whose places Latin-9 gives to those eight.
var nv_latin9_gone = { 0xa4: 1, 0xa6: 1, 0xa8: 1, 0xb4: 1, 0xb8: 1, 0xbc: 1, 0xbd: 1, 0xbe: 1 };

// The Latin-9 byte of a character, or the byte of "?" when it has none.
function nv_latin9_byte(code) {
  if (nv_latin9[code] !== undefined) return nv_latin9[code];
  if (code < 0x100 && !nv_latin9_gone[code]) return code;
  return 0x3f;
}

// A value as URL-encoded Latin-9 bytes.
function nv_escape(text) {
  var s = String(text === undefined || text === null ? "" : text);
  var out = "";
  for (var i = 0; i < s.length; ++i) {
    var code = s.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < s.length) { ++i; code = 0x10000; }
    var b = nv_latin9_byte(code);
    var c = String.fromCharCode(b);
    if (/[A-Za-z0-9_.\-*]/.test(c)) out += c;
    else out += "%" + (b < 16 ? "0" : "") + b.toString(16).toUpperCase();
  }
  return out;
}

// Characters that Latin-9 lacks become "?" before the form is posted, so
// that the browser sends no character references in their place; a form
// marked data-refs="keep" keeps them: the server stores the references'
// characters.
function nv_latin9_fix(form) {
  if (form.getAttribute("data-refs") == "keep") return;
  for (var i = 0; i < form.elements.length; ++i) {
    var e = form.elements[i];
    if (e.type != "text" && e.type != "textarea" && e.type != "password") continue;
    var v = e.value, fixed = "";
    for (var k = 0; k < v.length; ++k) {
      var code = v.charCodeAt(k);
      if (code >= 0xd800 && code <= 0xdbff && k + 1 < v.length) { ++k; fixed += "?"; continue; }
      fixed += nv_latin9_byte(code) == 0x3f && code != 0x3f ? "?" : v.charAt(k);
    }
    if (fixed != v) e.value = fixed;
  }
}

function nv_mainform() { return document.forms["mainform"]; }

function nv_set_field(form, name, value) {
  var e = form.elements[name];
  if (e) e.value = value;
}

// Fills the page's hidden position fields; the form's onsubmit.
function do_sim_ok() {
  var f = nv_mainform();
  if (!f) return true;
  nv_set_field(f, "page_width", window.innerWidth || document.documentElement.clientWidth || 0);
  nv_set_field(f, "page_height", window.innerHeight || document.documentElement.clientHeight || 0);
  nv_set_field(f, "scroll_x", window.pageXOffset || document.documentElement.scrollLeft || 0);
  nv_set_field(f, "scroll_y", window.pageYOffset || document.documentElement.scrollTop || 0);
  nv_latin9_fix(f);
  return true;
}

// Posts the main form with the field name set to value.
function do_submit(name, value) {
  var f = nv_mainform();
  if (!f) return false;
  nv_set_field(f, name, value);
  do_sim_ok();
  f.submit();
  return false;
}

// Posts the main form asking for a jump to the page.
function do_submit_jump(page) {
  var f = nv_mainform();
  if (!f) return false;
  nv_set_field(f, "jump_page", page);
  do_sim_ok();
  f.submit();
  return false;
}

// Posts the main form after ms milliseconds (login and forward pages).
function auto_submit(ms) {
  window.setTimeout(function () {
    var f = nv_mainform();
    if (f) f.submit();
  }, ms);
}

// Scrolls back to where the page was.
function restore_pos(x, y) {
  if (x || y) window.scrollTo(x, y);
}

// The request object of the ajax updates; false when there is none.
function nv_ajax_init_xmlhttp() {
  try { return new XMLHttpRequest(); } catch (e) {}
  try { return new ActiveXObject("Msxml2.XMLHTTP"); } catch (e) {}
  try { return new ActiveXObject("Microsoft.XMLHTTP"); } catch (e) {}
  return false;
}

// ---------------------------------------------------------------------------
// Buttons, inputs and page navigation.

// Posts the main form with name=value after the user confirmed the text.
function do_submit_cf(name, value, text) {
  if (!window.confirm(text)) return false;
  return do_submit(name, value);
}

// The main form's fields as a form body (Latin-9, as nv_escape encodes).
function nv_form_body(form) {
  var parts = [];
  for (var i = 0; i < form.elements.length; ++i) {
    var e = form.elements[i];
    if (!e.name || e.disabled) continue;
    if ((e.type == "checkbox" || e.type == "radio") && !e.checked) continue;
    if (e.type == "submit" || e.type == "image" || e.type == "button" || e.type == "file") continue;
    parts.push(nv_escape(e.name) + "=" + nv_escape(e.value));
  }
  return parts.join("&");
}

// A click posted by ajax (the whole form, so that edits go with it) when
// ajax is active for the widget; otherwise an ordinary post.
function do_submit_ajax_form(name, value, active, full) {
  var f = nv_mainform();
  if (!active || !f || typeof nv_ajax_call != "function") return do_submit(name, value);
  nv_set_field(f, name, value);
  nv_latin9_fix(f);
  var body = nv_form_body(f) + "&ajax_o=" + nv_escape(name) + "&ajax_c=" + nv_escape(name) + "&ajax_p=1";
  nv_set_field(f, name, "");
  return nv_ajax_call(body.replace(/(^|&)post_cookie=[^&]*/, ""));
}

function do_submit_cf_ajax_form(name, value, text, active, full) {
  if (!window.confirm(text)) return false;
  return do_submit_ajax_form(name, value, active, full);
}

// An edited field sends its value by ajax.
function do_submit_current_ajax_onchange(name) {
  var f = nv_mainform();
  var e = f ? f.elements[name] : null;
  if (!e || typeof nv_ajax_rpc != "function") return false;
  return nv_ajax_rpc(name, e.value, "");
}

// The message panel an ajax reply brings along (a value was refused): it
// takes the place of the panel the page shows, or comes after the title bar.
function nv_show_messages(html) {
  var holder = document.createElement("div");
  holder.innerHTML = html;
  var panel = holder.querySelector(".errorlog");
  if (!panel) return;
  var old = document.querySelector(".errorlog");
  if (old) { old.parentNode.replaceChild(panel, old); return; }
  var title = document.querySelector(".title");
  if (title && title.parentNode) title.parentNode.insertBefore(panel, title.nextSibling);
}

// Posts the main form with the current value of a field as its click
// (the field's name goes in "clicked").
function do_submit_current(name) {
  var f = nv_mainform();
  var e = f ? f.elements[name] : null;
  if (f) nv_set_field(f, "clicked", name);
  return do_submit(name, e ? e.value : "1");
}

function do_submit_current_ajax(name) {
  var f = nv_mainform();
  var e = f ? f.elements[name] : null;
  if (!e || typeof nv_ajax_rpc != "function") return do_submit_current(name);
  return nv_ajax_rpc(name, e.value, name);
}

// Hover images of image links and buttons.
function btn_set_image(name, src) {
  var img = document.images[name];
  if (img) img.src = src;
}

function set_focus(name) {
  var f = nv_mainform();
  var e = f ? f.elements[name] : document.getElementById(name);
  if (e && e.focus) { try { e.focus(); } catch (x) {} }
}

// Empties a field of the main form in the browser; the next post stores it.
function form_clear(name) {
  var f = nv_mainform();
  if (f) nv_set_field(f, name, "");
}

function jump_to_anchor(anchor) {
  window.location.hash = anchor;
}

function open_glossary_window(url) {
  var w = window.open(url, "glossary", "width=520,height=420,scrollbars=yes,resizable=yes");
  if (w && w.focus) w.focus();
  return false;
}

// Opens a help page of the web root (/help/<page>_<language>.html) in the
// help window, sized as the glossary window.
function open_help_window(url) {
  var w = window.open(url, "nvhelp", "width=620,height=520,scrollbars=yes,resizable=yes");
  if (w && w.focus) w.focus();
  return false;
}

// A page jump asked for from a pop-up window goes to the page that opened it.
function do_submit_parent_jump(page) {
  if (window.opener && !window.opener.closed && window.opener.do_submit_jump) {
    window.opener.do_submit_jump(page);
    window.close();
    return false;
  }
  return do_submit_jump(page);
}

// ---------------------------------------------------------------------------
// Check boxes and selection widgets.

// The hidden field of a check box follows the box ("1" or "0"); with
// submit set the page is posted, by ajax when active.
function cb_h_toggle(name, submit, active) {
  var f = nv_mainform();
  var box = document.getElementById("cb_" + name);
  if (!f || !box) return false;
  var value = box.checked ? "1" : "0";
  nv_set_field(f, name, value);
  if (active) return nv_submit_ajax_keep(name, value, 1);
  if (submit) return do_submit(name, value);
  return true;
}

// do_submit_ajax_form for a field that keeps its value after the post.
function nv_submit_ajax_keep(name, value, active) {
  var sent = do_submit_ajax_form(name, value, active);
  var f = nv_mainform();
  if (f && active) nv_set_field(f, name, value);
  return sent;
}

// As cb_h_toggle after the user confirmed the text; a cancel puts the box
// back as it was.
function cb_h_toggle_cf(box, name, submit, text, active) {
  if (!window.confirm(text)) {
    box.checked = !box.checked;
    return false;
  }
  return cb_h_toggle(name, submit, active);
}

// A select's change after the user confirmed the text: true to go on; a
// cancel puts back the value the select had before.
function sel_cf(select, text) {
  if (select.nv_last === undefined) {
    select.nv_last = select.options.length ? select.options[0].value : "";
    for (var i = 0; i < select.options.length; ++i)
      if (select.options[i].defaultSelected) select.nv_last = select.options[i].value;
  }
  if (!window.confirm(text)) {
    select.value = select.nv_last;
    return false;
  }
  select.nv_last = select.value;
  return true;
}

// A select's current value, posted with the whole form (by ajax when
// active).
function do_submit_ajax_form_current(name, active, full) {
  var f = nv_mainform();
  var e = f ? f.elements[name] : null;
  if (!e) return false;
  return nv_submit_ajax_keep(name, e.value, active);
}

// A pop-up list item: the value goes by ajax and, as the click of the
// widget, closes its pop-up.
function do_submit_ajax(name, value, active) {
  if (!active || typeof nv_ajax_rpc != "function") return do_submit_xy(name, value, 0, 0);
  return nv_ajax_rpc(name, value, name);
}

// The same by an ordinary post that comes back at the scroll position.
function do_submit_xy(name, value, x, y) {
  var f = nv_mainform();
  if (!f) return false;
  nv_set_field(f, name, value);
  nv_set_field(f, "clicked", name);
  do_sim_ok();
  nv_set_field(f, "scroll_x", x);
  nv_set_field(f, "scroll_y", y);
  f.submit();
  return false;
}

// An upload form follows the main form (forms cannot nest); this moves it
// into the place its field has on the page, next to the field's label.
function nv_place_upload(name) {
  var slot = document.getElementById("slot_upload_" + name);
  var form = document.getElementById("upload_" + name);
  if (slot && form) slot.appendChild(form);
}

// Fills the page size fields of the main form before its first post.
function set_page_width() {
  var f = nv_mainform();
  if (!f) return;
  nv_set_field(f, "page_width", window.innerWidth || document.documentElement.clientWidth || 0);
  nv_set_field(f, "page_height", window.innerHeight || document.documentElement.clientHeight || 0);
}

// Opens a print (the print view or a PDF) in a window of its own.
function open_print_window(url) {
  var w = window.open(url, "nvprint", "width=800,height=600,resizable=yes,scrollbars=yes,menubar=yes");
  if (w) w.focus();
  return false;
}

// ---------------------------------------------------------------------------
// Date edit, visual table and multi-selection list.

// The hidden field of a date edit holds "command|date|time".
function cal_parts(name) {
  var f = nv_mainform();
  var e = f ? f.elements[name] : null;
  var parts = e ? String(e.value).split("|") : [];
  while (parts.length < 3) parts.push("");
  return { field: e, parts: parts };
}

// Posts a date edit's command with its date and time texts, by ajax when
// it is active for the widget.
function cal_post(name, command, active) {
  var p = cal_parts(name);
  var value = command + "|" + p.parts[1] + "|" + p.parts[2];
  if (p.field) p.field.value = value;
  if (active && typeof nv_ajax_rpc == "function") return nv_ajax_rpc(name, value, name);
  return do_submit(name, value);
}

// A typed date or time goes into the hidden field (posted with the form).
function cal_inp_date(name, value) {
  var p = cal_parts(name);
  if (p.field) p.field.value = "|" + value + "|" + p.parts[2];
  return false;
}

function cal_inp_time(name, value) {
  var p = cal_parts(name);
  if (p.field) p.field.value = "|" + p.parts[1] + "|" + value;
  return false;
}

// Opens ('o') or closes ('c') the calendar.
function cal_open(name, command, active) { return cal_post(name, command, active); }
function cal_year(name, year, active) { return cal_post(name, "Y" + year, active); }
function cal_month(name, month, active) { return cal_post(name, "M" + month, active); }
function cal_day(name, day, active) { return cal_post(name, "D" + day, active); }

// The selected options of a list, each enclosed in vertical bars, into a
// hidden field ("|2||5|").
function ms_lb_to_hf(list_name, field_name) {
  var f = nv_mainform();
  var list = f ? f.elements[list_name] : null;
  var field = f ? f.elements[field_name] : null;
  if (!list || !field) return false;
  var value = "";
  for (var i = 0; i < list.options.length; ++i)
    if (list.options[i].selected) value += "|" + list.options[i].value + "|";
  field.value = value;
  return false;
}

// Checks (on = 1) or clears the check boxes named in a "|"-separated list.
function cb_select_all(names, on) {
  var f = nv_mainform();
  var list = String(names).split("|");
  for (var i = 0; i < list.length; ++i) {
    var e = f ? f.elements[list[i]] : null;
    if (!e) e = document.getElementById(list[i]);
    if (e) e.checked = on ? true : false;
  }
  return false;
}
