// The job agent "job_callerlist" (argument: the selector, 0 in the job
// scripts): the PBX's caller list into the caller list of contact.db.
#pragma once

// Declares the agent (0 also when it exists, -1 on failure).
int job_callerlist_init();
