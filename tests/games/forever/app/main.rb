# Runs until the platform stops it. Once its first tick ran it says so and
# writes ticking.txt, the marker tests wait for before they signal it.
def tick args
  unless $said
    $said = true
    puts "running"
    $fwx.write_file('ticking.txt', "ticking\n")
  end
end
