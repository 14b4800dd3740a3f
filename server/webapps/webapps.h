// The web application agents of nvsock, declared by the start-up's URL map
// (url_map.h). Each returns 0 (also when the agent exists already), or -1
// when a kernel call fails.
#pragma once

#include <functional>

namespace nv {

class glos_table;
struct session_object;

int wsx_glossary();  // "/glossary": help texts
int wsx_download();  // "/download": files of other applications' pages
int wsx_menu();      // "/menu": the start page after the login
int wsx_login();     // "/login": the login form
int wsx_print();     // "/print" and "/pdfprint": prints of other applications' pages
int wsx_job();       // "/job": job progress
int wsx_contact();   // "/contact": the contacts (with "app:contact")
int wsx_rpc();       // "/rpc": the XML query service (with "app:contact")
int wsx_settings();  // "/settings": the server's own settings, users, PBX interface

// The help table the glossary loaded (shared with the help boxes of the
// configuration pages); null before its thread start.
const glos_table* wsx_glossary_table();

// Called when a job of a session ended (true: it succeeded), before its
// script is forgotten.
void wsx_job_set_end_hook(std::function<void(session_object&, bool)> hook);

}  // namespace nv
