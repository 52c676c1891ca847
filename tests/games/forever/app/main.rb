# Runs until the platform stops it; says so once its first tick ran.
def tick args
  unless $said
    $said = true
    puts "running"
  end
end
