# Runs at both ends of a remote hot load. Its tick says which version of
# itself and of app/lib.rbc (when the test made one) it runs, and at global
# tick 400 what the runtime's client global holds. The notification the
# client asks for is written out here. With app/mark_ticks.txt it also logs
# each global tick, so that the log's order gives the tick of every request.
require 'app/lib.rbc' if $fwx.stat_file('app/lib.rbc')
$mark_ticks = $fwx.stat_file('app/mark_ticks.txt')

def version
  'v1'
end

class FWX::Runtime
  def notify_extended!(message: '', env: :dev, **_)
    puts "notify_extended! #{message} #{env.inspect} at #{Kernel.global_tick_count}"
  end
end

def tick args
  puts "at global tick #{Kernel.global_tick_count}" if $mark_ticks
  shown = "#{version} with lib #{$lib_version.inspect}"
  if $shown != shown
    $shown = shown
    puts "tick runs #{shown}"
  end
  return unless Kernel.global_tick_count == 400

  wrapper = $remote_hotload_client
  puts "client global #{wrapper.class} started #{!wrapper.remote_hotload_client.nil?}"
end
