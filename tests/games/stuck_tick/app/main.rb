# A tick that never returns: once it has written stuck.txt it spins for
# good, so a request to quit can only end the process from outside Ruby.
def tick args
  $fwx.write_file('stuck.txt', "stuck\n")
  puts 'stuck'
  loop {}
end
