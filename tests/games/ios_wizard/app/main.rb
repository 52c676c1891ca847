# Starts the iOS wizard (env from IOS_WIZARD_ENV, :sim by default) and, once
# its steps have run 30 ticks later, writes the wizard's answer, the console's
# width and the console's lines to ios_wizard_console.txt, then quits.
def tick args
  if Kernel.tick_count == 1
    env = ($fwx.getenv('IOS_WIZARD_ENV') || 'sim').to_s
    $wizards.ios.start(env: env.to_sym)
  end
  return unless Kernel.tick_count == 40

  lines = $fwx.console.log.map(&:to_s)
  $fwx.write_file_root('ios_wizard_console.txt',
                       "#{$wizards.ios.last_result.inspect}\n#{$fwx.console.console_text_width}\n#{lines.join("\n")}\n")
  $fwx.request_quit
end
