# Guided tasks for packaging a game (args.wizards).
module FWX
  # TODO: the packaging wizards, with their issue.
  class Wizards
  end
end
