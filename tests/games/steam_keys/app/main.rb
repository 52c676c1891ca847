def tick args
  $fwx.request_quit
end
