# Starts with a syntax error; the reload tests save working versions over
# it while the engine runs.
def tick args
  if
end
