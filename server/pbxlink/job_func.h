// The job-function table and the job agents "job_func" (calls a server
// function registered under a name) and "job_gen" (sends one PBX request
// given in the step and succeeds when the PBX takes it).
#pragma once

// A job function gets the step's argument word (or null) and the job
// number; 0 is success, any other value the failure code of the step.
using job_function = int (*)(const char* argument, int job);

// Declares "job_func" and creates the function table.
int job_func_init();
// Adds a function under the name (a name registered twice keeps its first
// function).
void job_func_register(const char* name, job_function fn);
// The function of that name, or null.
job_function job_func_find(const char* name);
// Destroys the table (server shutdown).
void job_func_table_free();

// Declares "job_gen".
int job_gen_init();
