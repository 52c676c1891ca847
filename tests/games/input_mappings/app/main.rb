# Adds one controller mapping whose text carries a second line, then quits.
def tick args
  FFI::Misc.new.add_controller_config("03000000ffff00000100000000000000,Fixture Pad,a:b0,platform:Linux,\n" \
                                      "03000000eeee00000100000000000000,Injected,a:b0,platform:Linux,")
  $fwx.request_quit
end
