// The utility kit: memory, lists, symbol tables, configuration files,
// console, dates, sockets, processes, files, texts and XML items.
// (The kit's external data representation, sfl_exdr_*, lives with the
// agent kernel in platform/smt.)
#pragma once

#include "platform/sfl/sfl_config.h"
#include "platform/sfl/sfl_console.h"
#include "platform/sfl/sfl_date.h"
#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_list.h"
#include "platform/sfl/sfl_mem.h"
#include "platform/sfl/sfl_process.h"
#include "platform/sfl/sfl_sock.h"
#include "platform/sfl/sfl_symtab.h"
#include "platform/sfl/sfl_text.h"
#include "platform/sfl/sfl_xml.h"
