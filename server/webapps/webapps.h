// The web application agents of nvsock, declared by the start-up's URL map
// (url_map.h). Each returns 0 (also when the agent exists already), or -1
// when a kernel call fails.
#pragma once

namespace nv {

class glos_table;

int wsx_glossary();  // "/glossary": help texts
int wsx_download();  // "/download": files of other applications' pages
int wsx_menu();      // "/menu": the start page after the login
int wsx_login();     // "/login": the login form
int wsx_print();     // "/print" and "/pdfprint": prints of other applications' pages
int wsx_job();       // "/job": job progress
int wsx_contact();   // "/contact": the contacts (with "app:contact")
int wsx_rpc();       // "/rpc": the XML query service (with "app:contact")

// The help table the glossary loaded (shared with the help boxes of the
// configuration pages); null before its thread start.
const glos_table* wsx_glossary_table();

}  // namespace nv
