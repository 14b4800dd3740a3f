// The web server reaching for the kernel's io_context past smt_kernel_post.
#include "platform/smt/smt_asio.h"
