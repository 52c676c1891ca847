# Retired names of args: each raises a message naming its replacement.
module FWX
  module ArgsDeprecated
    def whistle
      raise "* ERROR:\nArgs#whistle has been deprecated use Args#fwx instead " \
            "(just rename args.whistle to args.fwx and you should be good to go).\n\n"
    end

    def game
      raise "* ERROR:\nArgs#game has been deprecated use Args#state instead " \
            "(just rename args.game to args.state and you should be good to go).\n\n"
    end
  end

  class Args
    include ArgsDeprecated
  end
end
