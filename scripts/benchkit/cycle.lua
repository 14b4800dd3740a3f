-- wrk: each request POSTs the next SOAP call of a list to /soap, each thread
-- from another place in it; the requests are made once, before the run.
--   wrk ... -s cycle.lua URL -- LIST METHOD SID
-- LIST holds the method's parameters after the session, one call a line.
local requests = {}
local at = 0
local threads = 0

function setup(thread)
  thread:set("offset", threads * 7919)
  threads = threads + 1
end

function init(args)
  local list, method, sid = args[1], args[2], args[3]
  local head = '<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"><SOAP-ENV:Body><'
    .. method .. '><sid xsi:type="xsd:string">' .. sid .. '</sid>'
  local tail = '</' .. method .. '></SOAP-ENV:Body></SOAP-ENV:Envelope>'
  local headers = {["Content-Type"] = "text/xml"}
  for line in io.lines(list) do
    if #line > 0 then requests[#requests + 1] = wrk.format("POST", "/soap", headers, head .. line .. tail) end
  end
  at = (offset or 0) % #requests
end

function request()
  at = at % #requests + 1
  return requests[at]
end
